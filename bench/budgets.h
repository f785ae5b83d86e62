#pragma once
// The footprint budgets that every build must keep, and the goals that the bench reports
// against. The numbers themselves live in cmake/budgets.cmake and arrive on the command line.

#include <cstdint>
#include <string>
#include <vector>

#include "footprint.h"
#include "stack-analysis.h"

namespace velmo::bench {

struct Budgets {
  std::uint32_t flash = 0;       // bytes of the image
  std::uint32_t static_ram = 0;  // bytes of .data + .bss
  std::uint32_t stack = 0;       // the static worst case, bytes
};

struct Goals {
  std::uint32_t image = 0;
  std::uint32_t peak_stack = 0;
  double boot_percent = 0;  // boot time at most this much above the floor
  // The simulator's speed, times the board's real time.
  double normal_speed = 40;
  double absent_speed = 180;
};

// One line per budget exceeded, and one per reason the stack cannot be bounded; empty when the
// build keeps them all.
std::vector<std::string> check_budgets(const Footprint& footprint, const StackReport& stack,
                                       const Budgets& budgets);

}  // namespace velmo::bench
