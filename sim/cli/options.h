#pragma once
// The velmo-sim command line: what it accepts, parsed into one plain struct. A new output adds
// its field here, its option in add_options(), and its function in boot-report.h.
//
// Every count and time is read by one strict reader (core/text.h's parse_decimal): decimal
// digits only, no sign, blank, or 0x; a time may have a decimal fraction.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/analog-option.h"
#include "cli/boot-views.h"
#include "cli/serial-console.h"
#include "core/sim-time.h"
#include "live/live-main.h"
#include "models/i2c-fault.h"
#include "views/terminal-panel.h"

namespace CLI {
class App;
}

namespace velmo::sim::cli {

// The option texts as given; finish_options() reads them into CliOptions.
// nullopt: not given.
struct OptionTexts {
  std::optional<std::string> boots;
  std::optional<std::string> ms;
  std::optional<std::string> seed;
  std::optional<std::string> eeprom_fault;
  std::string panel = "braille";
  std::optional<std::string> expect_error;
  std::optional<std::string> trace;      // --trace with no value: ""
  std::optional<std::string> serve;      // --serve [ADDR:]PORT
  std::vector<std::string> allow_hosts;  // --allow-host NAME, with --serve
  std::optional<std::string> history_mb;
  std::optional<std::string> uart;  // --uart stdio|pty|FILE
  std::vector<std::string> adc;     // --adc ADn=..., again for more
};

struct CliOptions {
  std::filesystem::path image;        // may be empty with --isp: the flash starts erased
  std::filesystem::path eeprom_file;  // empty: in memory
  unsigned boots = 1;
  std::optional<double> ms;  // simulated time per boot
  I2cFault eeprom_fault;
  std::vector<AnalogSetting> analog_inputs;  // --adc
  std::optional<std::uint64_t> seed;
  bool strict = false;
  bool fast_forward = true;
  bool bench = false;
  std::filesystem::path coverage;           // lcov tracefile of the boots; empty: none
  std::filesystem::path profile;            // callgrind profile of the boots
  std::filesystem::path profile_folded;     // folded stacks of the boots
  double wall_limit = 60;                   // host seconds one boot may take
  std::optional<live::ServeAddress> serve;  // --serve: the board live in a browser
  bool live = false;                        // --live: the board live in the terminal
  bool isp = false;
  std::filesystem::path save_flash;
  std::string gdb;  // [ADDR:]PORT of the GDB server; empty: no server, boots instead
  bool gdb_once = false;
  unsigned history_mb = 64;  // the GDB server's reverse-execution history; 0: off
  PanelStyle panel_style = PanelStyle::Braille;
  UartHost uart = UartHost::None;  // --uart stdio or pty; a FILE is views.uart_file
  ViewRequest views;
  OptionTexts texts;
};

// Declares every option on `app`, bound to `options`, in groups by purpose, with --version and
// an example in the help's footer.
void add_options(CLI::App& app, CliOptions& options);
// Turns the option texts into values once parsing is done and checks the output paths. Throws
// std::invalid_argument with a one-line message.
void finish_options(CliOptions& options);

// The message for an argument that CLI11 did not take: "unknown option --boot (did you mean
// --boots?)", or an image given twice.
std::string unexpected_argument_message(const CLI::App& app,
                                        const std::vector<std::string>& remaining);

inline Ticks ms_to_ticks(double ms) { return static_cast<Ticks>(std::llround(ms * kTicksPerMs)); }

}  // namespace velmo::sim::cli
