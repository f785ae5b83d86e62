// velmo-sim: runs the firmware image on the simulated velmo1343 board and shows, after each
// boot, the panel, the LED, EEPROM byte 0 and the time taken.
//
// Exit status: 0 when every boot ended as the firmware intends (idle, an error code blinked, or
// the requested run time); 1 for a fault, a stuck wait or a time-out; 2 for bad options or an
// unreadable file (or a --save-flash file that cannot be written); 3 when the boot ROM refuses
// the image; 4 for a --strict violation; 5 when the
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
#include "cli/boot-report.h"
#include "cli/history-bench.h"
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

constexpr int kExitOk = 0;
constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitStrict = 4;

int exit_status(StopCause end) {
  switch (end) {
    case StopCause::Idle:
    case StopCause::ErrorCode:
    case StopCause::Time:
      return kExitOk;
    case StopCause::NotStarted:
      return kExitRefused;
    case StopCause::Strict:
      return kExitStrict;
    default:  // a fault, stuck, timed out, a limit
      return kExitFault;
  }
}

SimulatorOptions simulator_options(const CliOptions& o) {
  SimulatorOptions s;
  s.eeprom_file = o.eeprom_file;
  s.eeprom_fault = o.eeprom_fault;
  s.seed = o.seed;
  s.strict = o.strict;
  s.fast_forward = o.fast_forward;
  s.wall_limit = o.wall_limit;
  if (o.ms) s.run_for = ms_to_ticks(*o.ms);
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the bench's rounds (never empty).
double median_of(std::vector<double> walls) {
  std::sort(walls.begin(), walls.end());
  return walls[walls.size() / 2];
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
  // The image's symbols name the places of a failure; flash written over ISP has none.
  const std::unique_ptr<Symbolizer> symbols = o.isp ? nullptr : Symbolizer::open(o.image);
  const std::unique_ptr<RunAnalysis> analysis =
      RunAnalysis::attach(sim, o, symbols.get(), std::cerr);
  int status = kExitOk;
  for (unsigned boot = 1; boot <= o.boots; ++boot) {
    const auto start = std::chrono::steady_clock::now();
    const BootResult result = sim.boot();
    // The board stops here: a write cycle under way completes and reaches the file before
    // anything is shown or written out, so that a view that fails cannot lose it and the
    // report shows what the file holds.
    (void)sim.finish();  // a failed save is said once, at the end
    const double wall = seconds_since(start);
    print_boot_line(std::cout, boot, result, wall);
    print_protection(std::cout, sim);
    print_failure(std::cout, result, sim, symbols.get());
    if (result.cause == StopCause::NotStarted) return kExitRefused;
    print_panel(std::cout, sim, o.panel_style);
    print_led(std::cout, sim, result);
    print_eeprom(std::cout, sim);
    print_reports(std::cout, sim);
    if (status == kExitOk) status = exit_status(result.cause);
    // The panel PNG, the VCD, the trace, the text read back and the expectations.
    if (!show_boot_views(views, sim, result, boot, o.boots, std::cout) && status == kExitOk) {
      status = kExitExpectation;
    }
  }
  if (analysis) analysis->write();
  if (const int saved = save_eeprom(sim); saved != kExitOk) return saved;
  return status;
}

// A normal boot with --coverage and with --profile, each as velmo-sim makes it (the code map,
// the recorded boot, the file written to memory), against the same boot without: the median of
// several rounds each. The three take turns, so that a change in the host's speed falls on all.
void bench_analysis(const CliOptions& o) {
  CliOptions plain = o;
  plain.eeprom_file.clear();
  plain.eeprom_fault = {};
  const std::unique_ptr<Symbolizer> symbols = Symbolizer::open(o.image);
  enum class Mode { Plain, Coverage, Profile };
  const auto wall_of = [&](Mode mode) {
    Simulator sim(o.image, simulator_options(plain));
    const auto start = std::chrono::steady_clock::now();
    if (mode == Mode::Plain) {
      (void)sim.boot();
    } else {
      const analysis::CodeMap map(sim.flash(), symbols.get());
      analysis::ExecutionRecorder recorder(map, mode == Mode::Profile);
      sim.set_observer(&recorder);
      (void)sim.boot();
      sim.set_observer(nullptr);
      recorder.finish();
      std::ostringstream out;
      if (mode == Mode::Coverage) {
        analysis::write_lcov(out, recorder, o.image);
      } else {
        analysis::write_callgrind(out, recorder, o.image);
        analysis::write_folded(out, recorder);
      }
    }
    return seconds_since(start);
  };
  constexpr int kRounds = 5;
  constexpr std::array kModes{Mode::Plain, Mode::Coverage, Mode::Profile};
  std::array<std::vector<double>, kModes.size()> walls;  // by Mode
  for (int round = 0; round < kRounds; ++round) {
    for (const Mode mode : kModes) walls[static_cast<std::size_t>(mode)].push_back(wall_of(mode));
  }
  const auto median_wall = [&](Mode mode) {
    return median_of(walls[static_cast<std::size_t>(mode)]);
  };
  const double base = median_wall(Mode::Plain);
  const struct {
    const char* name;
    Mode mode;
    double goal;
  } rows[] = {{"--coverage", Mode::Coverage, 2}, {"--profile", Mode::Profile, 3}};
  for (const auto& row : rows) {
    const double wall = median_wall(row.mode);
    const double ratio = base > 0 ? wall / base : 0;
    std::printf("%-14s %8.4f s wall for the normal boot, %5.2f x without  goal %.0f x%s\n",
                row.name, wall, ratio, row.goal, ratio <= row.goal ? "" : ", not met");
  }
}

// The fastest the boot could run on this engine and host: its instructions and callback
// accesses at what the engine alone costs for them, with callbacks that do nothing.
void print_engine_floor(const EngineTraffic& traffic, double simulated, const EngineCosts& costs) {
  const double hooks = static_cast<double>(traffic.instructions) * costs.ns_per_instruction * 1e-9;
  const double accesses = static_cast<double>(traffic.accesses) * costs.ns_per_access * 1e-9;
  const double floor = hooks + accesses;
  std::printf(
      "  engine alone  %.2f M instructions x %.1f ns + %.2f M callback accesses x %.1f ns = "
      "%.4f s: at most %.0f x real time with these hooks\n",
      static_cast<double>(traffic.instructions) / 1e6, costs.ns_per_instruction,
      static_cast<double>(traffic.accesses) / 1e6, costs.ns_per_access, floor,
      floor > 0 ? simulated / floor : 0.0);
}

// One boot of a fresh board per round; the fastest of a few rounds, so that a busy host does
// not decide the figure.
// The debugger's history, over ten million instructions of the absent-EEPROM boot.
void bench_history(const CliOptions& o) {
  const HistoryFigures h = measure_history(o.image, 10'000'000, o.fast_forward);
  std::printf("history        %llu instructions%s, %zu snapshots, %.1f of %.0f MB\n",
              static_cast<unsigned long long>(h.instructions),
              o.fast_forward ? "" : " (no fast-forward)", h.snapshots,
              static_cast<double>(h.memory) / (1 << 20),
              static_cast<double>(h.memory_cap) / (1 << 20));
  std::printf("  reverse-stepi    %8.2f ms (99th percentile)  goal 20 ms%s\n",
              h.reverse_step_p99_ms, h.reverse_step_p99_ms <= 20 ? "" : ", not met");
  std::printf("  reverse-continue %8.3f s across the history  goal 2 s%s\n", h.reverse_search_s,
              h.reverse_search_s <= 2 ? "" : ", not met");
  std::printf("  forward run      %8.2f x the time without history  goal 1.10 x%s\n",
              h.forward_slowdown, h.forward_slowdown <= 1.10 ? "" : ", not met");
}

int run_bench(const CliOptions& o) {
  struct Case {
    const char* name;
    I2cFault fault;
    double goal;  // times real time
  };
  const Case cases[] = {{"normal boot", {}, 40}, {"absent EEPROM", I2cFault::absent(), 180}};
  const EngineCosts costs = measure_engine_costs();
  // The median of several rounds: the machine may be shared and noisy.
  constexpr int kRounds = 5;
  int status = kExitOk;
  std::printf("velmo-sim %s bench of %s, median of %d rounds\n", velmo::kVersion,
              o.image.string().c_str(), kRounds);
  for (const Case& c : cases) {
    CliOptions bench = o;
    bench.eeprom_file.clear();
    bench.eeprom_fault = c.fault;
    std::vector<double> walls;
    std::vector<double> again_walls;  // the same simulator's next boot
    BootResult result{};
    BootResult again{};
    EngineTraffic traffic;
    for (int round = 0; round < kRounds; ++round) {
      Simulator sim(o.image, simulator_options(bench));
      auto start = std::chrono::steady_clock::now();
      result = sim.boot();
      walls.push_back(seconds_since(start));
      traffic = sim.engine_traffic();
      start = std::chrono::steady_clock::now();
      again = sim.boot();
      again_walls.push_back(seconds_since(start));
    }
    const double median = median_of(walls);
    const double simulated = to_ms(result.time) / 1000.0;
    const double speed = median > 0 ? simulated / median : 0.0;
    std::printf(
        "%-14s %10.3f s simulated  %8.4f s wall (median of %d)  %8.1f x real time  "
        "goal %.0f x%s  (%s)\n",
        c.name, simulated, median, kRounds, speed, c.goal, speed >= c.goal ? "" : ", not met",
        std::string(describe_boot_end(result.cause)).c_str());
    print_engine_floor(traffic, simulated, costs);
    // What the engine's translation of the boot's code costs a fresh simulator: the goal is the
    // first boot's, as a developer's run of velmo-sim makes it.
    const double again_median = median_of(again_walls);
    const double again_simulated = to_ms(again.time) / 1000.0;
    std::printf(
        "  booted again %10.3f s simulated  %8.4f s wall (median of %d)  %8.1f x real time  "
        "on the same simulator, its code translated by the first boot\n",
        again_simulated, again_median, kRounds,
        again_median > 0 ? again_simulated / again_median : 0.0);
    if (!result.ok()) status = exit_status(result.cause);
  }
  bench_analysis(o);
  bench_history(o);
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
    if (options.bench) return run_bench(options);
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
