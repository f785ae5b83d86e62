#pragma once
// The velmo-sim command line: what it accepts, parsed into one plain struct. A new output adds
// its field here, its option in add_options(), and its function in boot-report.h.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/sim-time.h"
#include "models/i2c-fault.h"
#include "views/terminal-panel.h"

namespace CLI {
class App;
}

namespace velmo::sim::cli {

struct CliOptions {
  std::filesystem::path image;
  std::filesystem::path eeprom_file;  // empty: in memory
  unsigned boots = 1;
  std::optional<double> ms;  // simulated time per boot
  std::string eeprom_fault_text;
  I2cFault eeprom_fault;
  std::string seed_text;
  std::optional<std::uint64_t> seed;
  bool strict = false;
  bool fast_forward = true;
  bool bench = false;
  std::filesystem::path coverage;        // lcov tracefile of the boots; empty: none
  std::filesystem::path profile;         // callgrind profile of the boots
  std::filesystem::path profile_folded;  // folded stacks of the boots
  std::string gdb;  // [ADDR:]PORT of the GDB server; empty: no server, boots instead
  bool gdb_once = false;
  std::string panel_style_text = "braille";
  PanelStyle panel_style = PanelStyle::Braille;
};

// Declares every option on `app`, bound to `options`.
void add_options(CLI::App& app, CliOptions& options);
// Turns the option texts into values once parsing is done. Throws std::invalid_argument with a
// one-line message.
void finish_options(CliOptions& options);

inline Ticks ms_to_ticks(double ms) { return static_cast<Ticks>(std::llround(ms * kTicksPerMs)); }

}  // namespace velmo::sim::cli
