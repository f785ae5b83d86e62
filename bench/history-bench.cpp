#include "history-bench.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "simulator/history.h"

namespace velmo::sim::bench {
namespace {

using velmo::sim::History;
using velmo::sim::RunUntil;
using velmo::sim::Simulator;
using velmo::sim::SimulatorOptions;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

SimulatorOptions absent(bool fast_forward) {
  SimulatorOptions o;
  o.eeprom_fault = velmo::sim::I2cFault::absent();
  o.fast_forward = fast_forward;
  return o;
}

// One forward run of `instructions` from the reset, with or without the history.
double forward_seconds(const std::filesystem::path& image, std::uint64_t instructions,
                       bool fast_forward, bool with_history) {
  Simulator sim(image, absent(fast_forward));
  (void)sim.reset();
  History history(sim, {});
  RunUntil until;
  until.instructions = instructions;
  const auto start = std::chrono::steady_clock::now();
  if (with_history) {
    history.run(until);
  } else {
    sim.run(until);
  }
  return seconds_since(start);
}

// The history's cost on a forward run: the fastest of five runs each, the two kinds taking
// turns, so that a change in the shared host's speed falls on both alike.
double forward_slowdown(const std::filesystem::path& image, std::uint64_t instructions,
                        bool fast_forward) {
  constexpr int kRounds = 5;
  double plain = 0;
  double recorded = 0;
  for (int round = 0; round < kRounds; ++round) {
    const double p = forward_seconds(image, instructions, fast_forward, false);
    const double r = forward_seconds(image, instructions, fast_forward, true);
    plain = round == 0 ? p : std::min(plain, p);
    recorded = round == 0 ? r : std::min(recorded, r);
  }
  return plain > 0 ? recorded / plain : 0;
}

}  // namespace

HistoryFigures measure_history(const std::filesystem::path& image, std::uint64_t instructions,
                               bool fast_forward) {
  HistoryFigures f;
  f.fast_forward = fast_forward;
  f.forward_slowdown = forward_slowdown(image, instructions, fast_forward);

  Simulator sim(image, absent(fast_forward));
  (void)sim.reset();
  const History::Options options{};
  History history(sim, options);
  RunUntil until;
  until.instructions = instructions;
  history.run(until);
  f.instructions = sim.instructions();

  // Reverse single steps from random points of the history.
  std::mt19937_64 random(1343);
  std::vector<double> steps;
  for (int i = 0; i < 200; ++i) {
    history.seek(1 + random() % (f.instructions - 1));
    const auto start = std::chrono::steady_clock::now();
    history.reverse_step(1);
    steps.push_back(seconds_since(start) * 1000.0);
  }
  std::sort(steps.begin(), steps.end());
  f.reverse_step_p99_ms = steps[steps.size() * 99 / 100];

  // A search back from the present for a breakpoint that is never hit.
  history.seek(f.instructions);
  RunUntil never;
  never.breakpoints = {0x7FF0};  // past the image's code
  const auto start = std::chrono::steady_clock::now();
  history.reverse_continue(never);
  f.reverse_search_s = seconds_since(start);

  const History::Stats stats = history.stats();
  f.memory = stats.memory;
  f.memory_cap = options.memory_cap;
  f.snapshots = stats.snapshots;
  return f;
}

}  // namespace velmo::sim::bench
