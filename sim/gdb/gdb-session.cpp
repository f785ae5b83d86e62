/*
 * Answers the debugger's packets by reading the simulator and by changing it through one door.
 * on_packet halts a free run, refuses work while the debug port is closed and lets handle choose
 * by the packet's first character. A handler returns its reply, or nullopt when it has already
 * replied, owes none or the answer comes later. Registers and memory are read straight from sim_,
 * while writes and resets go through door_, which is the history when there is one. end_ tells the
 * socket side why the session is over, until attach clears it.
 */
#include "gdb/gdb-session.h"

#include <algorithm>
#include <cstdio>

#include "gdb/packet-fields.h"
#include "gdb/rsp-framing.h"
#include "gdb/target-description.h"

namespace velmo::sim::gdb {

Session::Session(Simulator& sim, const Symbolizer* symbols, LogLine log, std::size_t history_bytes)
    : sim_(sim), symbols_(symbols), log_(std::move(log)), history_bytes_(history_bytes) {
  // Every input reaches the board through the history when there is one, so that a replay
  // gives it again; the history starts again at each reset.
  if (history_bytes_ != 0) {
    // door_ points into history_, so history_ must not be replaced while the session lives.
    door_ = &history_.emplace(sim, History::Options{.interval = History::Options{}.interval,
                                                    .memory_cap = history_bytes_});
  } else {
    // With a history size of 0 the inputs go straight to the simulator, and the reverse packets
    // get the empty reply for "not supported".
    door_ = &sim;
  }
  // Needs door_, so it comes last.
  reset_board();
}

void Session::set_interruption_check(History::InterruptionCheck check) {
  // Without a history the check is not kept, and the call has no effect.
  if (history_) history_->set_interruption_check(std::move(check));
}

void Session::attach(PacketSink& sink) {
  // Only the pointer is kept, so the sink must live until leave(). Everything the previous
  // debugger negotiated or set is cleared, because the new one starts with acknowledgements on and
  // knows of no breakpoints. A board left running by a detach is halted.
  sink_ = &sink;
  no_ack_ = false;
  end_ = End::None;
  interrupt_ = false;
  swbreak_ = false;
  if (mode_ != Mode::Halted) mode_ = Mode::Halted;
  sw_breakpoints_.clear();
  hw_breakpoints_.clear();
  watchpoints_.clear();
}

void Session::leave() {
  // From here on reply() discards its text. Only a run that a debugger started is halted; a free
  // run goes on after the client has left.
  sink_ = nullptr;
  if (mode_ == Mode::Running) mode_ = Mode::Halted;  // no one waits for the stop reply
}

void Session::reply(std::string_view data) {
  if (sink_) sink_->send(data);
}

// Console text travels as 'O' and two hex digits per byte: "hi" becomes "O6869".
void Session::console(const std::string& text) { reply("O" + to_hex(text)); }

void Session::reset_board() {
  mode_ = Mode::Halted;
  last_signal_ = kSigTrap;
  last_reason_.clear();
  refusal_.clear();
  // A refused reset is logged and its reason kept in refusal_, which stays empty after a reset
  // that succeeded.
  if (const Refusal refused = door_->reset()) {
    log_("velmo-sim: " + *refused);
    refusal_ = *refused;
  }
}

// ---- The board's inputs ----

void Session::note_dropped() {
  // Called after each write, because it is the write that makes the history drop what lay ahead.
  if (!history_ || !history_->future_dropped()) return;
  const std::string text =
      "velmo-sim: the board stood in the past: the history after this point is dropped, and a "
      "new future starts here";
  log_(text);
  // The text is queued and not sent here: the register or memory packet being handled expects a
  // single reply.
  pending_console_ += text + "\n";
}

void Session::set_register(CoreReg reg, std::uint32_t value) {
  door_->write_register(reg, value);
  note_dropped();
}

bool Session::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  const bool written = door_->write_memory(address, bytes);
  note_dropped();
  return written;
}

// ---- Packets ----

std::string Session::locked_reason() const {
  return "code read protection " + std::string(describe(sim_.crp_level())) +
         " disables the debug port";
}

void Session::on_packet(std::string_view data) {
  if (mode_ != Mode::Halted) mode_ = Mode::Halted;  // a free run halts for the debugger
  if (!debug_port_open()) {
    // As on the chip: no access to the core or its memories until the flash is erased (ISP).
    reply("E.velmo-sim: " + locked_reason());
    // The socket side sees this after the packet and closes the connection, once the reply above
    // has been sent.
    end_ = End::Locked;
    return;
  }
  // The port is looked at again after the handler, since a packet can itself close it.
  if (const auto answer = handle(data)) reply(*answer);
  // A monitor reset of flash that asks for protection closes the port behind it.
  if (!debug_port_open() && end_ == End::None) end_ = End::Locked;
}

void Session::on_interrupt() {
  // Only a flag is set, and only while a debugger's run is under way; a Ctrl-C at a halted board
  // has nothing to stop.
  if (mode_ == Mode::Running) interrupt_ = true;
}

std::optional<std::string> Session::handle(std::string_view p) {
  // In this protocol an empty reply means "not supported", which lets GDB fall back to another
  // packet. Unknown packets below get the same answer, while malformed ones get E01.
  if (p.empty()) return "";
  const std::string_view rest = p.substr(1);
  switch (p[0]) {
    case '?':
      return stop_reply();
    case 'g':
      return read_registers();
    case 'G':
      return write_registers(rest);
    case 'p':
      return read_register(rest);
    case 'P':
      return write_register(rest);
    case 'm':
      return read_memory(rest);
    case 'M':
      return write_memory_hex(rest);
    case 'X':
      return write_memory_binary(rest);
    case 'c':
    case 'C':
    case 's':
    case 'S':
      return continue_or_step(p);
    case 'Z':
    case 'z':
      return breakpoint(p);
    case 'H':
    case 'T':
      return select_thread(p);
    case 'q':
      return query(p);
    case 'Q':
      return set_mode(p);
    case 'v':
      return v_packet(p);
    case 'b':
      // Reverse execution replays the history, so without one these packets count as unsupported.
      if ((p == "bs" || p == "bc") && history_) return reverse(p == "bs");
      return "";
    case 'D':
      detach();
      return std::nullopt;
    case 'k':
      kill();
      return std::nullopt;
    default:
      return "";
  }
}

std::string Session::select_thread(std::string_view p) {
  const std::string_view rest = p.substr(1);
  // T asks whether one particular thread is alive, so -1 (all) and 0 (any) are refused even if
  // our_thread accepts them.
  if (p[0] == 'T') return our_thread(rest) && rest != "-1" && rest != "0" ? "OK" : "E01";
  return rest.size() >= 1 && (rest[0] == 'g' || rest[0] == 'c') && our_thread(rest.substr(1))
             ? "OK"
             : "E01";
}

std::optional<std::string> Session::set_mode(std::string_view p) {
  if (p == "QStartNoAckMode") {
    // The OK still goes with an acknowledgement; everything after it without.
    reply("OK");
    no_ack_ = true;
    return std::nullopt;
  }
  return "";
}

void Session::kill() {
  log_("velmo-sim: the debugger killed the session; the board is reset and halted");
  // The k packet has no reply, so handle returns nullopt after this; vKill does the same work but
  // answers OK.
  reset_board();
  end_ = End::Killed;
}

std::optional<std::string> Session::continue_or_step(std::string_view p) {
  // C and S carry a signal first ("C05;addr"): a bare-metal target has none to deliver.
  const std::string_view rest = p.substr(1);
  std::string_view address = rest;
  if (p[0] == 'C' || p[0] == 'S') {
    const std::size_t semi = rest.find(';');
    // "C05;8000" leaves "8000", and "C05" alone leaves an empty address, just like a plain "c".
    address = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  }
  // The address is checked before the board is resumed, so a malformed packet leaves it halted.
  if (!address.empty() && !parse_hex_u32(address)) return "E01";
  resume(p[0] == 'c' || p[0] == 'C' ? 'c' : 's', address);
  return std::nullopt;
}

void Session::detach() {
  // The breakpoints go first, so that the free run does not stop at one with no debugger there to
  // resume it. The OK is sent while the sink is still attached.
  sw_breakpoints_.clear();
  hw_breakpoints_.clear();
  watchpoints_.clear();
  reply("OK");
  log_("velmo-sim: the debugger detached; the board runs on");
  end_ = End::Detached;
  start_running(Mode::FreeRunning, false);
}

std::string Session::query(std::string_view p) {
  if (p.starts_with("qSupported")) {
    // The break reasons are offered back only to a debugger that announced it understands them,
    // and the choice is remembered in swbreak_.
    swbreak_ = p.find("swbreak+") != std::string_view::npos;
    // snprintf cuts off what does not fit, so a feature added to this list may need a larger
    // buffer. PacketSize is written in hex, as the protocol expects.
    char text[160];
    std::snprintf(text, sizeof text,
                  "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;"
                  "vContSupported+%s%s",
                  kMaxPacketData, swbreak_ ? ";swbreak+;hwbreak+" : "",
                  history_ ? ";ReverseStep+;ReverseContinue+" : "");
    return text;
  }
  if (p.starts_with("qXfer:")) return xfer(p.substr(6));
  if (p.starts_with("qRcmd,")) return monitor(p.substr(6));
  // The target shows a single thread with the number 1. The list is "m1" followed by "l", which
  // ends it.
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  // Tells GDB that it attached to something already running, so that on quitting it detaches
  // instead of killing.
  if (p.starts_with("qAttached")) return "1";
  if (p.starts_with("qSymbol")) return "OK";
  return "";
}

std::optional<std::string> Session::v_packet(std::string_view p) {
  if (p == "vCont?") return "vCont;c;C;s;S;t";
  if (p.starts_with("vCont;")) return vcont(p.substr(6));
  if (p.starts_with("vFlashErase:")) return flash_erase(p.substr(12));
  if (p.starts_with("vFlashWrite:")) return flash_write(p.substr(12));
  if (p == "vFlashDone") return flash_done();
  if (p.starts_with("vKill")) {
    log_("velmo-sim: the debugger killed the session; the board is reset and halted");
    reset_board();
    end_ = End::Killed;
    // on_packet still sends this OK although end_ is already set; the connection is closed after
    // that.
    return "OK";
  }
  return "";  // vMustReplyEmpty and everything not supported
}

// ---- Registers ----

std::string Session::read_registers() const {
  std::string out;
  for (unsigned i = 0; i < kGdbRegisterCount; ++i) {
    // Each register is 8 hex digits with the low byte first: 0x08000100 is sent as "00010008".
    out += le32_hex(sim_.read_register(g_packet_register(i)));
  }
  return out;
}

std::string Session::write_registers(std::string_view hex) {
  if (hex.size() != kGdbRegisterCount * 8) return "E01";
  // All values are parsed before the first is written, so a malformed packet changes no register.
  std::uint32_t values[kGdbRegisterCount];
  for (unsigned i = 0; i < kGdbRegisterCount; ++i) {
    const auto value = parse_le32_hex(hex.substr(i * 8, 8));
    if (!value) return "E01";
    values[i] = *value;
  }
  for (unsigned i = 0; i < kGdbRegisterCount; ++i) {
    const CoreReg reg = g_packet_register(i);
    // Bit 0 of a code address marks Thumb state and is no part of the program counter: 0x101 is
    // written as 0x100. Clearing it before the comparison keeps such a value from counting as a
    // change.
    const std::uint32_t value = reg == CoreReg::Pc ? values[i] & ~1u : values[i];
    // G carries every register: only those that change are inputs.
    if (sim_.read_register(reg) != value) set_register(reg, value);
  }
  return "OK";
}

std::string Session::read_register(std::string_view number) const {
  const auto n = parse_hex_u32(number);
  // A malformed number and an unknown register both end as an empty `reg`, and so as E01.
  const auto reg = n ? core_register(*n) : std::nullopt;
  if (!reg) return "E01";
  return le32_hex(sim_.read_register(*reg));
}

std::string Session::write_register(std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return "E01";
  const auto n = parse_hex_u32(assignment.substr(0, eq));
  const auto reg = n ? core_register(*n) : std::nullopt;
  const auto value = parse_le32_hex(assignment.substr(eq + 1));
  if (!reg || !value) return "E01";
  // Unlike G, P names a single register, so the value is written even if it is the same as before.
  set_register(*reg, *reg == CoreReg::Pc ? *value & ~1u : *value);
  return "OK";
}

// ---- Memory ----

std::string Session::read_memory(std::string_view args) const {
  const auto range = parse_range(args);
  if (!range || range->second == 0 || range->second > kMaxReadBytes ||
      wraps(range->first, range->second)) {
    return "E01";
  }
  std::vector<std::uint8_t> bytes(range->second);
  // The whole range is tried in one read first; the loop below reads byte by byte only when that
  // fails.
  if (sim_.read_memory(range->first, bytes)) return to_hex(bytes);
  // A read may be partial: the bytes up to the first that nothing holds.
  std::size_t readable = 0;
  // If 8 bytes are asked for and only the first 3 can be read, the reply has 6 hex digits. The
  // debugger sees from its length where the readable part ends.
  for (; readable < bytes.size(); ++readable) {
    if (!sim_.read_memory(range->first + static_cast<std::uint32_t>(readable),
                          std::span(&bytes[readable], 1))) {
      break;
    }
  }
  if (readable == 0) return "E01";
  return to_hex(std::span(bytes.data(), readable));
}

std::string Session::write_memory_hex(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto range = parse_range(args.substr(0, colon));
  const auto bytes = from_hex(args.substr(colon + 1));
  // The stated length must equal the number of decoded bytes, so a truncated packet is refused
  // before anything is written.
  if (!range || !bytes || bytes->size() != range->second || wraps(range->first, range->second)) {
    return "E01";
  }
  // An empty write does not reach the board, so it cannot make the history drop its future.
  if (bytes->empty()) return "OK";
  return write_bytes(range->first, *bytes) ? "OK" : "E01";
}

std::string Session::write_memory_binary(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto range = parse_range(args.substr(0, colon));
  // Escapes are removed before the length check, since the stated length counts the bytes to store
  // and not those sent.
  const auto bytes = unescape_binary(args.substr(colon + 1));
  if (!range || !bytes || bytes->size() != range->second || wraps(range->first, range->second)) {
    return "E01";
  }
  if (bytes->empty()) return "OK";  // GDB's probe for X
  return write_bytes(range->first, *bytes) ? "OK" : "E01";
}

// ---- Breakpoints and watchpoints ----

std::string Session::breakpoint(std::string_view p) {
  // Z<type>,<addr>,<kind>[;cond...]
  if (p.size() < 4 || p[2] != ',') return "E01";
  const bool insert = p[0] == 'Z';
  const char type = p[1];
  // For "Z0,8000,2" this leaves "8000,2". A condition list after ';' is cut off, as only the
  // address and the kind are used.
  std::string_view args = p.substr(3);
  if (const std::size_t semi = args.find(';'); semi != std::string_view::npos) {
    args = args.substr(0, semi);
  }
  const auto range = parse_range(args);
  if (!range) return "E01";
  const auto [address, kind] = *range;
  if (type == '0' || type == '1') {
    if (kind != 2 && kind != 3 && kind != 4) return "E01";  // Thumb, Thumb-2, ARM
    auto& set = type == '0' ? sw_breakpoints_ : hw_breakpoints_;
    // Bit 0 is cleared for both Z and z, so a breakpoint set at 0x101 is also removed by 0x100.
    const std::uint32_t at = address & ~1u;
    if (!insert) {
      set.erase(at);
      return "OK";
    }
    // Software and hardware breakpoints share one limit. Setting one again that is already in its
    // set passes even when the limit is reached, because it adds nothing.
    if (!set.contains(at) && sw_breakpoints_.size() + hw_breakpoints_.size() >= kMaxBreakpoints) {
      return "E0e";
    }
    set.insert(at);
    return "OK";
  }
  if (type == '2' || type == '3' || type == '4') {
    if (kind == 0 || kind > kMaxWatchSize || wraps(address, kind)) return "E01";
    const Watch w{address, kind, type};
    if (!insert) {
      watchpoints_.erase(w);
      return "OK";
    }
    std::uint8_t probe = 0;
    // Only the first and last byte are probed. kind is at least 1 and the range does not wrap, so
    // the last address is valid; with a kind of 1 both probes read the same byte.
    if (!sim_.read_memory(address, std::span(&probe, 1)) ||
        !sim_.read_memory(address + kind - 1, std::span(&probe, 1))) {
      return "E01";
    }
    // Watchpoints have a limit of their own, and repeating one passes here too.
    if (!watchpoints_.contains(w) && watchpoints_.size() >= kMaxWatchpoints) return "E0e";
    watchpoints_.insert(w);
    return "OK";
  }
  return "";
}

}  // namespace velmo::sim::gdb
