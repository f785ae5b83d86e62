#include "cli-bench.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/reports.h"
#include "cli/exit-status.h"
#include "core/engine-floor.h"
#include "debuginfo/symbolizer.h"
#include "history-bench.h"
#include "simulator/simulator.h"
#include "velmo/version.h"
#include "wfi-image.h"

namespace velmo::sim::bench {
namespace {

using cli::CliOptions;
using cli::exit_status;
using cli::kExitOk;
using cli::simulator_options;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The median of the bench's rounds (never empty).
double median_of(std::vector<double> walls) {
  std::sort(walls.begin(), walls.end());
  return walls[walls.size() / 2];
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

// A firmware that sleeps in WFI between CT32B0's 1 ms match interrupts (wfi-image.h): what a
// sleeping board costs the host, over 10 s of board time.
int bench_wfi(const CliOptions& o, int rounds) {
  constexpr Ticks kRunFor = 10 * kTicksPerSecond;
  constexpr double kGoal = 200;
  CliOptions bench = o;
  bench.eeprom_file.clear();
  bench.eeprom_fault = {};
  SimulatorOptions options = simulator_options(bench);
  options.run_for = kRunFor;
  const std::span<const std::uint8_t> file = wfi_image();
  std::vector<double> walls;
  BootResult result{};
  std::uint64_t cycles = 0;
  std::uint64_t slept = 0;
  for (int round = 0; round < rounds; ++round) {
    Simulator sim(Image::parse({file.begin(), file.end()}, "wfi-image.elf"), options);
    const auto start = std::chrono::steady_clock::now();
    result = sim.boot();
    walls.push_back(seconds_since(start));
    cycles = sim.cycles();
    slept = sim.slept_cycles();
  }
  const double median = median_of(walls);
  const double simulated = to_ms(result.time) / 1000.0;
  const double speed = median > 0 ? simulated / median : 0.0;
  std::printf(
      "%-14s %10.3f s simulated  %8.4f s wall (median of %d)  %8.1f x real time  "
      "goal %.0f x%s  (%s)\n",
      "WFI idle", simulated, median, rounds, speed, kGoal, speed >= kGoal ? "" : ", not met",
      std::string(describe_boot_end(result.cause)).c_str());
  std::printf(
      "  %llu instructions, %.2f %% of %llu cycles asleep: CT32B0 every 1 ms, WFI between\n",
      static_cast<unsigned long long>(result.instructions),
      cycles > 0 ? 100.0 * static_cast<double>(slept) / static_cast<double>(cycles) : 0.0,
      static_cast<unsigned long long>(cycles));
  return result.ok() ? kExitOk : exit_status(result.cause);
}

}  // namespace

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
  if (const int wfi = bench_wfi(o, kRounds); wfi != kExitOk && status == kExitOk) status = wfi;
  bench_analysis(o);
  bench_history(o);
  return status;
}

}  // namespace velmo::sim::bench
