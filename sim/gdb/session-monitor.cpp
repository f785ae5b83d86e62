// The `monitor` commands of the GDB server (qRcmd): the board's reset, its EEPROM and the
// EEPROM's fault, and the time. Output goes to GDB's console as O packets.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "gdb/gdb-session.h"
#include "gdb/rsp-framing.h"

namespace velmo::sim::gdb {
namespace {

// Turns the text of a monitor command into an action on the board and a piece of text for GDB's
// console. monitor() decodes the hex, monitor_command() splits it into words and picks a handler
// by the first one, and the text that comes back leaves in pieces before the final OK. Handlers
// read the board through sim_; EEPROM, fault and pin changes go through door_ and are followed by
// note_dropped(), so that an input made in the past is announced. A mistake in a command is
// answered with console text, not with an error packet. The parsing helpers return nullopt for bad
// input, which lets handlers check their arguments before they touch the board.
constexpr const char* kHelp =
    "velmo-sim monitor commands:\n"
    "  reset [halt|run]        chip reset, the EEPROM kept; halt (the default) stops at the\n"
    "                          reset vector, run lets the board run until the next command\n"
    "  eeprom                  the EEPROM's 256 bytes\n"
    "  eeprom ADDR [BYTE...]   the bytes from ADDR, or set them (numbers in C notation)\n"
    "  fault NAME|none         the EEPROM's fault: absent, nack-word, nack-data, busy:K ...\n"
    "  pin PIO high|low|free   a level driven onto pin PIO (P0_1 ... P3_5) from outside the\n"
    "                          chip, or let go (the pull-up holds it high)\n"
    "  time                    simulated time and instructions since the reset\n"
    "  history                 the span of the past kept, its snapshots and their memory\n"
    "  when                    instruction count and simulated time where the board stands\n"
    "  seek COUNT | seek TIME  go to that instruction count, or time (12.5ms, 300us, 2s),\n"
    "                          back or forward\n"
    "  checkpoint              keep a snapshot here that thinning never drops\n"
    "  help                    this text\n";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// 0x10, 16 or 020, within [0, limit].
std::optional<unsigned> parse_number(const std::string& text, unsigned limit) {
  // Base 0 lets the prefix choose the radix, so 020 is 16, while 08 is refused: the conversion
  // stops after the 0 and has used only one of two characters.
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // stoul accepts a minus sign and wraps the value around, so the sign is tested by itself and not
  // left to the limit. The length test refuses trailing text such as 12z.
  if (used != text.size() || text[0] == '-' || value > limit) return std::nullopt;
  return static_cast<unsigned>(value);
}

// "P0_1" as the pin code (port in bits 7-4, pin in bits 3-0); nullopt for anything else.
std::optional<PinCode> parse_pin(const std::string& text) {
  // Only the form is checked here: P3_11 passes as a code, and drive_pin() decides later whether
  // the chip has that pin. The length test comes first because the characters after it are read by
  // index.
  if (text.size() < 4 || text.size() > 5 || (text[0] != 'P' && text[0] != 'p') || text[2] != '_' ||
      text[1] < '0' || text[1] > '3') {
    return std::nullopt;
  }
  const auto pin = parse_number(text.substr(3), 11);
  // parse_number() would take a plus sign, as in P0_+1, so the first character of the pin must
  // itself be a digit.
  if (!pin || text[3] < '0' || text[3] > '9') return std::nullopt;
  // P1_11 becomes 1 << 4 | 11, which is 0x1b; the limit of 11 keeps the pin within its four bits.
  return static_cast<PinCode>((text[1] - '0') << 4 | *pin);
}

// The caller must keep from + count within the memory, since the index is not checked here.
std::string dump(const Eeprom24xx::Memory& memory, unsigned from, unsigned count) {
  std::string out;
  char text[16];  // "%02x:" of any unsigned address fits
  for (unsigned a = from; a < from + count; ++a) {
    // Rows break at multiples of 16, not after 16 bytes: from 0x0e with count 4 gives a row "0e:"
    // with two bytes and a row "10:" with two more.
    if (a == from || a % 16 == 0) {
      if (a != from) out += "\n";
      std::snprintf(text, sizeof text, "%02x:", a);
      out += text;
    }
    std::snprintf(text, sizeof text, " %02x", memory[a]);
    out += text;
  }
  return out + "\n";
}

}  // namespace

// E01 is left for hex that does not decode. An unknown or misused command still ends in OK, with
// its complaint already sent to the console.
std::string Session::monitor(std::string_view hex_command) {
  const auto bytes = from_hex(hex_command);
  if (!bytes) return "E01";
  const std::string command(bytes->begin(), bytes->end());
  const std::string output = monitor_command(command);
  // Long output in pieces, each well inside the packet size once hex-encoded.
  constexpr std::size_t kPiece = 1024;
  // The pieces go out from within the command, ahead of the OK returned below. Empty output sends
  // none.
  for (std::size_t at = 0; at < output.size(); at += kPiece) console(output.substr(at, kPiece));
  return "OK";
}

std::string Session::monitor_command(const std::string& command) {
  const std::vector<std::string> w = words(command);
  if (w.empty() || w[0] == "help") return kHelp;
  if (w[0] == "reset") return reset_command(w);
  if (w[0] == "eeprom") return eeprom_command(w);
  if (w[0] == "fault") {
    if (w.size() != 2) return "usage: monitor fault NAME|none\n";
    try {
      // An unknown name leaves parse_i2c_fault() by exception before the door is reached, so the
      // present fault stays in force. "none" is the default-constructed fault.
      const I2cFault fault = w[1] == "none" ? I2cFault{} : parse_i2c_fault(w[1]);
      door_->set_eeprom_fault(fault);
      note_dropped();
      return "EEPROM fault: " + describe(fault) + "\n";
    } catch (const std::invalid_argument& e) {
      return std::string("fault: ") + e.what() + "\n";
    }
  }
  if (w[0] == "pin") return pin_command(w);
  if (w[0] == "time") {
    char text[128];
    std::snprintf(text, sizeof text, "%.6f ms simulated, %llu instructions since the reset\n",
                  to_ms(sim_.now()), static_cast<unsigned long long>(sim_.instructions()));
    return text;
  }
  if (w[0] == "history" || w[0] == "when" || w[0] == "seek" || w[0] == "checkpoint") {
    return history_command(w);
  }
  return "unknown monitor command: " + w[0] + " (monitor help lists them)\n";
}

std::string Session::reset_command(const std::vector<std::string>& w) {
  // The arguments are checked before the reset, so a mistyped word does not cost the user the
  // board's state.
  if (w.size() > 2 || (w.size() == 2 && w[1] != "halt" && w[1] != "run")) {
    return "usage: monitor reset [halt|run]\n";
  }
  reset_board();
  // The reset can change whether the debug port answers, so this is asked after it and before any
  // register is shown. Both early returns also skip the "run" request.
  if (!debug_port_open()) return "reset: " + locked_reason() + ": the connection closes\n";
  if (sim_.stopped_for_good()) {
    return "reset: the boot ROM does not start the image in flash (see the server's output)\n";
  }
  char text[96];
  // The registers are read before start_running(), so the text shows the reset state in both
  // variants.
  std::snprintf(text, sizeof text, "reset: PC 0x%08x, SP 0x%08x", sim_.read_register(CoreReg::Pc),
                sim_.read_register(CoreReg::Sp));
  if (w.size() == 2 && w[1] == "run") {
    // reset_board() leaves the board halted, so only "run" needs a further step; "halt" and no
    // argument end alike.
    start_running(Mode::FreeRunning, false);
    return std::string(text) + ", running until the next command\n";
  }
  return std::string(text) + ", halted at the reset vector\n";
}

std::string Session::eeprom_command(const std::vector<std::string>& w) {
  const Eeprom24xx::Memory& memory = sim_.eeprom();
  if (w.size() == 1) return dump(memory, 0, static_cast<unsigned>(memory.size()));
  const auto address = parse_number(w[1], static_cast<unsigned>(memory.size() - 1));
  if (!address) return "eeprom: the address must be 0 to 255\n";
  if (w.size() == 2) return dump(memory, *address, 1);
  // The number of values is the word count less the command and the address. At 254 two values fit
  // (254 + 2 = 256), and a third is refused.
  if (*address + (w.size() - 2) > memory.size()) return "eeprom: past the last byte (255)\n";
  std::vector<std::uint8_t> values;
  // All values are parsed before the write, so one bad byte in the list leaves the EEPROM as it
  // was.
  for (std::size_t i = 2; i < w.size(); ++i) {
    const auto value = parse_number(w[i], 255);
    if (!value) return "eeprom: a byte is a number from 0 to 255: " + w[i] + "\n";
    values.push_back(static_cast<std::uint8_t>(*value));
  }
  const Refusal refused = door_->write_eeprom(*address, values);
  note_dropped();
  const std::string shown = dump(memory, *address, static_cast<unsigned>(values.size()));
  // A refusal carries its reason as text; the listing comes first either way, so the user sees the
  // bytes along with the reason.
  return refused ? shown + "eeprom: " + *refused + "\n" : shown;
}

std::string Session::pin_command(const std::vector<std::string>& w) {
  const char* usage = "usage: monitor pin PIO high|low|free (e.g. pin P0_1 low)\n";
  if (w.size() != 3) return usage;
  const std::optional<PinCode> pin = parse_pin(w[1]);
  // Three states: true drives high, false drives low, and empty lets the pin go. A test of level
  // alone asks whether the pin is driven, not whether it is high.
  std::optional<bool> level;
  if (w[2] == "high" || w[2] == "low") {
    level = w[2] == "high";
  } else if (w[2] != "free") {
    return usage;
  }
  // A name that does not parse stops at the first test, so drive_pin() sees only well-formed
  // codes; both failures give the same message.
  if (!pin || !door_->drive_pin(*pin, level)) return "pin: the chip has no pin " + w[1] + "\n";
  note_dropped();
  return "pin " + w[1] + ": " + (level ? (*level ? "driven high" : "driven low") : "let go") + "\n";
}

namespace {

// A seek past the present runs the board live within one packet, at some 600 times the board's
// speed. A Ctrl-C or a signal stops it between slices, but GDB waits for the packet's answer
// meanwhile: 10 s of board time keeps that wait within tens of milliseconds.
constexpr Ticks kMaxSeekAhead = 10 * kTicksPerSecond;

// "12.5ms", "300us", "2s" or "1500ns" as ticks; nullopt for anything else.
std::optional<Ticks> parse_time(const std::string& text) {
  struct Unit {
    const char* suffix;
    double ticks;
  };
  // The first matching suffix decides, so "s" must stay last: 12.5ms also ends in s, and would
  // then be cut to "12.5m" and refused.
  static constexpr Unit kUnits[] = {{"ms", kTicksPerMs},
                                    {"us", kTicksPerUs},
                                    {"ns", kTicksPerUs / 1000.0},
                                    {"s", kTicksPerSecond}};
  for (const Unit& u : kUnits) {
    const std::string suffix = u.suffix;
    if (text.size() <= suffix.size() || !text.ends_with(suffix)) continue;
    const std::string number = text.substr(0, text.size() - suffix.size());
    std::size_t used = 0;
    double value = 0;
    try {
      value = std::stod(number, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Written as !(value >= 0) so that NaN, which stod accepts, is refused along with negatives.
    // The upper bound applies to the number before its unit: 20s passes, 20000000us does not.
    if (used != number.size() || !(value >= 0) || value > 1e7) return std::nullopt;
    // Rounds to the nearest tick, because a fraction or a time in ns need not fall on a whole one.
    return static_cast<Ticks>(std::llround(value * u.ticks));
  }
  return std::nullopt;
}

// A whole number of instructions in decimal, without a sign; nullopt for anything else.
std::optional<unsigned long long> parse_count(const std::string& word) {
  std::size_t used = 0;
  unsigned long long count = 0;
  try {
    // Base 10 is fixed here, unlike in parse_number(): 010 is ten, and 0x10 is refused because the
    // conversion stops at the x.
    count = std::stoull(word, &used, 10);
  } catch (const std::exception&) {
    // Zero characters used turns a failed conversion into a length mismatch below. This relies on
    // the word not being empty, which holds for what words() splits off.
    used = 0;
  }
  if (used != word.size() || word[0] == '-') return std::nullopt;
  return count;
}

}  // namespace

std::string Session::history_command(const std::vector<std::string>& w) {
  // This test must stay ahead of the branches, which all use history_ directly; it is empty when
  // the history is off.
  if (!history_) return w[0] + ": the history is off (velmo-sim --history-mb 0)\n";
  char text[256];
  if (w[0] == "history") {
    const History::Stats s = history_->stats();
    std::snprintf(text, sizeof text,
                  "history: instructions %llu to %llu, %zu snapshots (%zu kept as checkpoints), "
                  "%.1f MB of %.1f MB\n",
                  static_cast<unsigned long long>(s.first),
                  static_cast<unsigned long long>(s.present), s.snapshots, s.checkpoints,
                  static_cast<double>(s.memory) / (1 << 20),
                  static_cast<double>(history_bytes_) / (1 << 20));
    return text;
  }
  if (w[0] == "when") {
    std::snprintf(text, sizeof text, "at instruction %llu, %.6f ms simulated%s\n",
                  static_cast<unsigned long long>(sim_.instructions()), to_ms(sim_.now()),
                  history_->in_past() ? " (in the past)" : "");
    return text;
  }
  if (w[0] == "checkpoint") {
    history_->checkpoint();
    std::snprintf(text, sizeof text, "checkpoint at instruction %llu\n",
                  static_cast<unsigned long long>(sim_.instructions()));
    return text;
  }
  // seek COUNT | seek TIME
  if (w.size() != 2) return "usage: monitor seek COUNT|TIME (e.g. seek 120000, seek 12.5ms)\n";
  return seek_command(w[1]);
}

std::string Session::seek_command(const std::string& to) {
  char text[256];
  bool reached = false;
  // A time needs a unit suffix, so a bare number such as 120000 falls through to the count. The
  // allowance is measured from where the board stands, even in the past: from 2 s, a seek to 12s
  // is taken and one to 12.5s is refused.
  if (const auto time = parse_time(to)) {
    // Past the present the board runs on live, inside this one packet: only so far.
    if (*time > sim_.now() + kMaxSeekAhead) {
      std::snprintf(text, sizeof text,
                    "seek: %.6f ms is more than %.0f ms past where the board stands (%.6f ms); "
                    "continue to go further\n",
                    to_ms(*time), to_ms(kMaxSeekAhead), to_ms(sim_.now()));
      return text;
    }
    reached = history_->seek_time(*time);
  } else {
    const std::optional<unsigned long long> count = parse_count(to);
    if (!count) {
      return "seek: COUNT is a whole number of instructions, TIME a number with ms, us, ns or "
             "s: " +
             to + "\n";
    }
    // A count gets no allowance for running on: the last instruction in the history is the
    // furthest it may name.
    if (const std::uint64_t present = history_->stats().present; *count > present) {
      std::snprintf(text, sizeof text,
                    "seek: instruction %llu is past the history's end (%llu); continue to go "
                    "further\n",
                    *count, static_cast<unsigned long long>(present));
      return text;
    }
    reached = history_->seek(*count);
  }
  // interrupted() matters only for a seek that fell short. The position printed after the reason
  // is where the board really stands, not the one asked for.
  const char* why = reached                   ? ""
                    : history_->interrupted() ? "seek: interrupted; "
                                              : "seek: not reached (before the history, or the "
                                                "board stopped); ";
  std::snprintf(text, sizeof text, "%sat instruction %llu, %.6f ms simulated\n", why,
                static_cast<unsigned long long>(sim_.instructions()), to_ms(sim_.now()));
  return text;
}

}  // namespace velmo::sim::gdb
