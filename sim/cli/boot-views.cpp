/*
 * Turns a finished boot into output files, lines on `out` and a yes or no on the expectations.
 * show_boot_views takes the panel image once and reads the rest from the simulator's logs: the
 * PNG, the VCD and the UART bytes come first, then the screen text with its checks, the LED check
 * and the trace. An unmet expectation clears the result and lets the later views follow, while a
 * file that cannot be written throws and ends the sequence there.
 */
#include "cli/boot-views.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "cli/output-path.h"
#include "firmware/screen-text.h"
#include "models/uart-line.h"
#include "views/png-panel.h"
#include "views/trace.h"
#include "views/vcd.h"

namespace velmo::sim {
namespace {

// A log without a channel for the UART's records gives an empty file, so a boot that sent nothing
// still replaces what an earlier run left at the path.
void write_uart_bytes(const BusLog& log, Ticks until, const std::string& path) {
  const auto channel = log.records.find(uart_record_format()->name());
  const std::vector<std::uint8_t> bytes = channel == log.records.end()
                                              ? std::vector<std::uint8_t>{}
                                              : uart_bytes_sent(channel->second.entries, until);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // The flush brings out a write error that could otherwise stay in the buffer until the
  // destructor, which reports nothing.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

bool show_boot_views(const ViewRequest& request, Simulator& sim, const BootResult& result,
                     unsigned boot, unsigned boots, std::ostream& out) {
  const PanelImage panel = sim.panel();
  if (!request.lcd_png.empty()) {
    const std::string path =
        cli::OutputPath::check(request.lcd_png, "--lcd-png", boots).for_boot(boot);
    write_panel_png(panel, path);
    out << "panel PNG: " << path << "\n";
  }
  if (!request.vcd.empty()) {
    const std::string path = cli::OutputPath::check(request.vcd, "--vcd", boots).for_boot(boot);
    write_vcd(sim.bus_log(), path, {.end = result.time});
    out << "VCD: " << path << "\n";
  }
  if (!request.uart_file.empty()) {
    const std::string path =
        cli::OutputPath::check(request.uart_file, "--uart", boots).for_boot(boot);
    write_uart_bytes(sim.bus_log(), result.time, path);
    out << "UART: " << path << "\n";
  }

  bool met = true;
  ConsoleFont font = find_console_font(sim.image());
  if (!font.table) {
    // The flash may hold another image than the one loaded (flashed over --isp): look there.
    const std::span<const std::uint8_t> flash = sim.flash();
    ConsoleFont flashed = find_console_font(
        Image::from_bytes(std::vector<std::uint8_t>(flash.begin(), flash.end()), "flash"));
    // The second result replaces the first only if it has a table. When both searches fail, the
    // note printed below is therefore the one about the loaded image.
    if (flashed.table) font = std::move(flashed);
  }
  if (font.table) {
    const ScreenText text = read_screen(panel, FontTable(*font.table));
    out << "screen text";
    if (!font.note.empty()) out << " (" << font.note << ")";
    out << ":\n" << text.render();
    for (const std::string& want : request.expect_text) {
      if (text.shows(want)) continue;
      out << "expected text not on the screen: \"" << want << "\"\n";
      met = false;
    }
  } else {
    // Never left out silently: the reason stands where the text would.
    out << "screen text not read: " << font.note << "\n";
    if (!request.expect_text.empty()) {
      out << "expected text cannot be read: " << font.note << "\n";
      met = false;
    }
  }

  if (request.expect_error) {
    // A led_code can be present without a code in it. That case and an absent led_code both become
    // nullopt, so the test below knows one form of "no code".
    const std::optional<unsigned> shown =
        result.led_code && result.led_code->code ? result.led_code->code : std::nullopt;
    const unsigned want = *request.expect_error;
    // An empty optional differs from every number: with want 3, no code and code 4 both fail and
    // code 3 passes. With want 0, a code shown is the failure.
    if (want == 0 ? shown.has_value() : shown != want) {
      out << "expected " << (want == 0 ? "no error code" : "error code " + std::to_string(want))
          << " on the LED, it shows "
          << (result.led_code ? describe(*result.led_code) : std::string("no error code")) << "\n";
      met = false;
    }
  }

  if (request.trace) {
    const std::string trace = format_trace(sim.bus_log(), sim.exception_log(), *request.trace);
    if (request.trace_file.empty()) {
      out << "trace of boot " << boot << ":\n" << trace;
    } else {
      const std::string path =
          cli::OutputPath::check(request.trace_file, "--trace-file", boots).for_boot(boot);
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << trace;
      if (!file.flush()) throw std::runtime_error("cannot write " + path);
      out << "trace: " << path << " (" << std::count(trace.begin(), trace.end(), '\n')
          << " lines)\n";
    }
  }
  return met;
}

}  // namespace velmo::sim
