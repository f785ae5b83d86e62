// The `monitor` commands of the GDB server (qRcmd): the board's reset, its EEPROM and the
// EEPROM's fault, and the time. Output goes to GDB's console as O packets.
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "gdb/gdb-session.h"
#include "gdb/rsp-framing.h"

namespace velmo::sim::gdb {
namespace {

constexpr const char* kHelp =
    "velmo-sim monitor commands:\n"
    "  reset [halt|run]        chip reset, the EEPROM kept; halt (the default) stops at the\n"
    "                          reset vector, run lets the board run until the next command\n"
    "  eeprom                  the EEPROM's 256 bytes\n"
    "  eeprom ADDR [BYTE...]   the bytes from ADDR, or set them (numbers in C notation)\n"
    "  fault NAME|none         the EEPROM's fault: absent, nack-word, nack-data, busy:K ...\n"
    "  time                    simulated time and instructions since the reset\n"
    "  help                    this text\n";

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// 0x10, 16 or 020, within [0, limit].
std::optional<unsigned> parse_number(const std::string& text, unsigned limit) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(text, &used, 0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != text.size() || text[0] == '-' || value > limit) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::string dump(const Eeprom24xx::Memory& memory, unsigned from, unsigned count) {
  std::string out;
  char text[8];
  for (unsigned a = from; a < from + count; ++a) {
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

std::string Session::monitor(std::string_view hex_command) {
  const auto bytes = from_hex(hex_command);
  if (!bytes) return "E01";
  const std::string command(bytes->begin(), bytes->end());
  const std::string output = monitor_command(command);
  // Long output in pieces, each well inside the packet size once hex-encoded.
  constexpr std::size_t kPiece = 1024;
  for (std::size_t at = 0; at < output.size(); at += kPiece) console(output.substr(at, kPiece));
  return "OK";
}

std::string Session::monitor_command(const std::string& command) {
  const std::vector<std::string> w = words(command);
  if (w.empty() || w[0] == "help") return kHelp;
  if (w[0] == "reset") {
    if (w.size() > 2 || (w.size() == 2 && w[1] != "halt" && w[1] != "run")) {
      return "usage: monitor reset [halt|run]\n";
    }
    reset_board();
    if (!debug_port_open()) return "reset: " + locked_reason() + ": the connection closes\n";
    if (sim_.stopped_for_good()) {
      return "reset: the boot ROM does not start the image in flash (see the server's output)\n";
    }
    char text[96];
    std::snprintf(text, sizeof text, "reset: PC 0x%08x, SP 0x%08x", sim_.read_register(CoreReg::Pc),
                  sim_.read_register(CoreReg::Sp));
    if (w.size() == 2 && w[1] == "run") {
      start_running(Mode::FreeRunning, false);
      return std::string(text) + ", running until the next command\n";
    }
    return std::string(text) + ", halted at the reset vector\n";
  }
  if (w[0] == "eeprom") {
    Eeprom24xx::Memory& memory = sim_.board().eeprom();
    if (w.size() == 1) return dump(memory, 0, static_cast<unsigned>(memory.size()));
    const auto address = parse_number(w[1], static_cast<unsigned>(memory.size() - 1));
    if (!address) return "eeprom: the address must be 0 to 255\n";
    if (w.size() == 2) return dump(memory, *address, 1);
    if (*address + (w.size() - 2) > memory.size()) return "eeprom: past the last byte (255)\n";
    std::vector<std::uint8_t> values;
    for (std::size_t i = 2; i < w.size(); ++i) {
      const auto value = parse_number(w[i], 255);
      if (!value) return "eeprom: a byte is a number from 0 to 255: " + w[i] + "\n";
      values.push_back(static_cast<std::uint8_t>(*value));
    }
    std::copy(values.begin(), values.end(), memory.begin() + *address);
    // The file keeps what the memory holds, as after a write cycle of the device.
    if (auto& stored = sim_.board().eeprom_device().on_stored) stored(memory);
    return dump(memory, *address, static_cast<unsigned>(values.size()));
  }
  if (w[0] == "fault") {
    if (w.size() != 2) return "usage: monitor fault NAME|none\n";
    try {
      const I2cFault fault = w[1] == "none" ? I2cFault{} : parse_i2c_fault(w[1]);
      sim_.board().set_eeprom_fault(fault);
      return "EEPROM fault: " + describe(fault) + "\n";
    } catch (const std::invalid_argument& e) {
      return std::string("fault: ") + e.what() + "\n";
    }
  }
  if (w[0] == "time") {
    char text[128];
    std::snprintf(text, sizeof text, "%.6f ms simulated, %llu instructions since the reset\n",
                  to_ms(sim_.now()), static_cast<unsigned long long>(sim_.instructions()));
    return text;
  }
  return "unknown monitor command: " + w[0] + " (monitor help lists them)\n";
}

}  // namespace velmo::sim::gdb
