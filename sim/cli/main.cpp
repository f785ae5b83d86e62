// velmo-sim: runs the firmware image on the simulated velmo1343 board and shows, after each
// boot, the panel, the LED, EEPROM byte 0 and the time taken.
//
// Exit status: 0 when every boot ended as the firmware intends (idle, an error code blinked, or
// the requested run time); 1 for a fault, a stuck wait or a time-out; 2 for bad options or an
// unreadable file (or a --save-flash file that cannot be written); 3 when the boot ROM refuses
// the image; 4 for a --strict violation or access to a block without a model; 5 when the
// boots ended well but did not show what --expect-text or --expect-error asked for.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "analysis/reports.h"
#include "cli-bench.h"
#include "cli/boot-report.h"
#include "cli/exit-status.h"
#include "cli/isp-mode.h"
#include "cli/options.h"
#include "cli/run-analysis.h"
#include "cli/view-options.h"
#include "core/engine-floor.h"
#include "debuginfo/symbolizer.h"
#include "gdb/gdb-server.h"
#include "gdb/gdb-session.h"
#include "simulator/simulator.h"
#include "velmo/version.h"

namespace velmo::sim::cli {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int save_eeprom(Door& board) {
  if (const Refusal error = board.finish()) {
    std::cerr << "velmo-sim: " << *error << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

// The board halted at the reset vector under a GDB server until the server ends; the EEPROM
// file is saved as after boots.
int run_gdb(const CliOptions& o) {
  const gdb::ListenAddress address = gdb::parse_listen_address(o.gdb);
  // Without an image the board's flash is erased, as a new chip's, for GDB's load to fill.
  Simulator sim(o.image.empty()
                    ? Image::from_bytes(std::vector<std::uint8_t>(kFlashSize, 0xFF), "erased flash")
                    : Image::load(o.image),
                simulator_options(o));
  const std::unique_ptr<Symbolizer> symbols = o.image.empty() ? nullptr : Symbolizer::open(o.image);
  gdb::Session session(
      sim, symbols.get(), [](const std::string& line) { std::cout << line << std::endl; },
      std::size_t{o.history_mb} * 1024 * 1024);
  {
    gdb::GdbServer server(session, address, std::cout);
    server.serve(o.gdb_once);
  }
  return save_eeprom(sim);
}

int run_boots(Simulator& sim, const CliOptions& o) {
  const ViewRequest& views = o.views;
  // With the board's serial line on stdout, the report goes to stderr.
  std::ostream& report = o.uart == UartHost::Stdio ? std::cerr : std::cout;
  // The image's symbols name the places of a failure; flash written over ISP has none.
  const std::unique_ptr<Symbolizer> symbols = o.isp ? nullptr : Symbolizer::open(o.image);
  const std::unique_ptr<RunAnalysis> analysis =
      RunAnalysis::attach(sim, o, symbols.get(), std::cerr);
  const std::unique_ptr<SerialHost> serial =
      o.uart == UartHost::None ? nullptr : std::make_unique<SerialHost>(o.uart, std::cout);
  int status = kExitOk;
  for (unsigned boot = 1; boot <= o.boots; ++boot) {
    const auto start = std::chrono::steady_clock::now();
    report.flush();
    const BootResult result = serial ? sim.boot(serial->slices()) : sim.boot();
    // The board stops here: a write cycle under way completes and reaches the file before
    // anything is shown or written out, so that a view that fails cannot lose it and the
    // report shows what the file holds.
    (void)sim.finish();  // a failed save is said once, at the end
    const double wall = seconds_since(start);
    print_boot_line(report, boot, result, wall);
    print_protection(report, sim);
    print_failure(report, result, sim, symbols.get());
    if (result.cause == StopCause::NotStarted) return kExitRefused;
    print_panel(report, sim, o.panel_style);
    print_led(report, sim, result);
    print_eeprom(report, sim);
    print_reports(report, sim);
    if (status == kExitOk) status = exit_status(result.cause);
    // The panel PNG, the VCD, the trace, the text read back and the expectations.
    if (!show_boot_views(views, sim, result, boot, o.boots, report) && status == kExitOk) {
      status = kExitExpectation;
    }
  }
  if (analysis) analysis->write();
  if (const int saved = save_eeprom(sim); saved != kExitOk) return saved;
  return status;
}

int run(int argc, char** argv) {
  CLI::App app{"velmo-sim: the firmware image on a simulated velmo1343 board", "velmo-sim"};
  CliOptions options;
  add_options(app, options);
  try {
    app.parse(argc, argv);
    finish_options(options);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ExtrasError&) {
    std::cerr << "velmo-sim: " << unexpected_argument_message(app, app.remaining()) << "\n";
    return kExitUsage;
  } catch (const CLI::ParseError& e) {
    std::cerr << "velmo-sim: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::invalid_argument& e) {
    std::cerr << "velmo-sim: " << e.what() << "\n";
    return kExitUsage;
  }
  try {
    if (!options.gdb.empty()) return run_gdb(options);
    if (options.serve) {
      return live::serve_live(Image::load(options.image), simulator_options(options),
                              *options.serve, std::cout, std::cerr);
    }
    if (options.live) {
      return live::terminal_live(Image::load(options.image), simulator_options(options),
                                 options.panel_style, std::cout, std::cerr);
    }
    if (options.bench) return bench::run_bench(options);
    if (options.isp) {
      Simulator sim(
          options.image.empty()
              ? Image::from_bytes(std::vector<std::uint8_t>(kFlashSize, 0xFF), "erased flash")
              : Image::load(options.image),
          simulator_options(options));
      return run_isp(options, sim, std::cout, [&](Simulator& s) { return run_boots(s, options); });
    }
    Simulator sim(options.image, simulator_options(options));
    return run_boots(sim, options);
  } catch (const ImageError& e) {
    std::cerr << "velmo-sim: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::invalid_argument& e) {  // a --gdb address that is not one
    std::cerr << "velmo-sim: " << e.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    // The EEPROM file refused, or a file that cannot be written.
    std::cerr << "velmo-sim: " << e.what() << "\n";
    return kExitUsage;
  }
}

}  // namespace
}  // namespace velmo::sim::cli

int main(int argc, char** argv) {
  try {
    return velmo::sim::cli::run(argc, argv);
  } catch (const std::exception& e) {  // what run() does not turn into a message itself
    std::cerr << "velmo-sim: " << e.what() << "\n";
    return 1;
  }
}
