#pragma once
// The debugger's history measured: over a history of some ten million instructions (the
// absent-EEPROM boot blinking on), how long a reverse single step takes (99th percentile over
// random points), how long a backward search across the whole history takes, what the history
// costs a forward run, and the memory it holds. Host-clock figures, so here and not in a test.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace velmo::sim::bench {

struct HistoryFigures {
  std::uint64_t instructions = 0;  // length of the history
  bool fast_forward = true;
  double reverse_step_p99_ms = 0;  // goal: 20 ms at most
  double reverse_search_s = 0;     // across the whole history; goal: 2 s at most
  double forward_slowdown = 0;     // forward wall time with history / without; goal: 1.10
  std::size_t memory = 0;          // bytes of snapshots
  std::size_t memory_cap = 0;
  std::size_t snapshots = 0;
};

// With `fast_forward` off every instruction of the history is executed, none skipped: the worst
// case for replays.
HistoryFigures measure_history(const std::filesystem::path& image, std::uint64_t instructions,
                               bool fast_forward);

}  // namespace velmo::sim::bench
