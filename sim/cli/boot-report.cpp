/*
 * Prints the outcome of a simulated boot as text, one function for each part of the report. Each
 * takes its facts from the boot result or the simulator and keeps nothing between calls, so the
 * caller picks the parts and their order. The parts on resets, protection, failure and diagnostics
 * print nothing when they have nothing to tell.
 */
#include "cli/boot-report.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velmo::sim::cli {
namespace {

std::string printf_string(const char* format, auto... args) {
  // Output past 255 characters is cut, so texts of open length, such as messages, go to the stream
  // directly.
  char text[256];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

const char* severity_name(Severity s) {
  switch (s) {
    case Severity::Note:
      return "note";
    case Severity::Unimplemented:
      return "not modelled";
    case Severity::Violation:
      return "violation";
  }
  return "?";
}

}  // namespace

void print_boot_line(std::ostream& out, unsigned boot, const BootResult& result, double wall_s) {
  out << "boot " << boot << ": " << describe_boot_end(result.cause)
      << printf_string(" after %.3f ms simulated, %.3f s wall\n", to_ms(result.time), wall_s);
}

void print_chip_resets(std::ostream& out, const Simulator& sim) {
  constexpr std::size_t kShown = 5;
  const std::vector<ChipReset>& resets = sim.chip_resets();
  for (std::size_t i = 0; i < resets.size() && i < kShown; ++i) {
    out << "  " << describe(resets[i].source)
        << printf_string(" at %.3f ms\n", to_ms(resets[i].time));
  }
  if (resets.size() > kShown) {
    out << "  ... and " << resets.size() - kShown << " more resets from inside the chip\n";
  }
}

void print_protection(std::ostream& out, const Simulator& sim) {
  const CrpLevel level = sim.crp_level();
  if (level == CrpLevel::None) return;
  // The result of the read is ignored, so the zeros keep the printed value defined if nothing is
  // filled in.
  std::uint8_t word[4] = {};
  (void)sim.read_memory(kCrpWordAddress, word);
  // The lowest address holds the lowest byte: 12 34 56 87 gives 0x87563412. The top byte is made
  // unsigned before its shift, as 0x80 and above would reach the sign bit of an int.
  const std::uint32_t value =
      word[0] | word[1] << 8 | word[2] << 16 | static_cast<std::uint32_t>(word[3]) << 24;
  out << "  code read protection: " << describe(level)
      << printf_string(" (word 0x%08X at 0x%03X)", value, kCrpWordAddress)
      << (debug_access_allowed(level) ? "" : "; the debug port is disabled") << "\n";
}

void print_failure(std::ostream& out, const BootResult& result, const Simulator& sim,
                   const Symbolizer* symbols) {
  if (result.ok()) return;
  out << "  " << result.message << "\n";
  // A boot that never started gets its message alone, without a PC or registers.
  if (result.cause == StopCause::NotStarted) return;
  out << printf_string("  at PC 0x%08X\n", result.registers.pc);
  if (symbols) {
    out << describe_stop_place(
        *symbols, result.registers,
        [&sim](std::uint32_t address) {
          std::uint8_t b[4];
          // An unreadable address gives an empty optional, so it can't be taken for a word that
          // holds 0.
          if (!sim.read_memory(address, b)) return std::optional<std::uint32_t>{};
          return std::optional<std::uint32_t>{b[0] | b[1] << 8 | b[2] << 16 |
                                              static_cast<std::uint32_t>(b[3]) << 24};
        },
        "  ");
  }
  const std::string regs = format_registers(result.registers);
  std::size_t begin = 0;
  // Indents the register text line by line. Without a final newline the last substr runs to the
  // end; with one, begin lands on the size and no blank line follows.
  while (begin < regs.size()) {
    const std::size_t end = regs.find('\n', begin);
    out << "  " << regs.substr(begin, end - begin) << "\n";
    begin = end == std::string::npos ? regs.size() : end + 1;
  }
}

void print_panel(std::ostream& out, Simulator& sim, PanelStyle style) {
  out << render_panel(sim.panel(), style);
}

void print_led(std::ostream& out, Simulator& sim, const BootResult& result) {
  // A blink code is named only after at least two rounds of it; otherwise the LED's present level
  // is printed.
  if (result.led_code && result.led_code->rounds >= 2) {
    out << "LED: blinks " << describe(*result.led_code) << "\n";
  } else {
    out << "LED: " << (sim.led() ? "on" : "off") << "\n";
  }
}

void print_eeprom(std::ostream& out, Simulator& sim) {
  const unsigned byte0 = sim.eeprom()[0];
  out << printf_string("EEPROM byte 0: %u (0x%02X)\n", byte0, byte0);
}

void print_reports(std::ostream& out, const Simulator& sim) {
  constexpr int kShownPerKind = 5;
  // Counts reports by severity and source together, so one noisy source can't crowd out the
  // others: of seven from one source, five are printed and two add to the hidden count.
  std::map<std::pair<Severity, std::string>, int> seen;
  int hidden = 0;
  for (const Report& r : sim.diagnostics().reports()) {
    if (r.severity == Severity::Note) continue;
    int& shown = seen[{r.severity, r.source}];
    if (shown++ >= kShownPerKind) {
      ++hidden;
      continue;
    }
    out << printf_string("  %s at %.3f ms, PC 0x%08X: ", severity_name(r.severity), to_ms(r.time),
                         r.pc)
        << r.source << ": " << r.message
        << (r.count > 1 ? " (" + std::to_string(r.count) + " times)" : std::string()) << "\n";
  }
  if (hidden) out << "  ... and " << hidden << " more reports\n";
  // Reports the diagnostics didn't keep are counted apart from the hidden ones, which were kept
  // but not printed here.
  if (const auto dropped = sim.diagnostics().dropped()) {
    out << "  ... and " << dropped << " reports not kept (past " << Diagnostics::kMaxKept
        << " different ones)\n";
  }
}

}  // namespace velmo::sim::cli
