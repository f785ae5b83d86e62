/*
 * Renders a register snapshot as fixed-width text by appending one padded name and hex value at a
 * time.
 */
#include "core/cpu-state.h"

#include <cstdio>

namespace velmo::sim {

std::string format_registers(const CpuRegisters& regs) {
  std::string out;
  char cell[32];
  auto add = [&](const char* name, std::uint32_t value, bool end_of_line) {
    std::snprintf(cell, sizeof cell, "%-4s %08X%s", name, value, end_of_line ? "\n" : "  ");
    out += cell;
  };
  static constexpr const char* kNames[13] = {"R0", "R1", "R2", "R3",  "R4",  "R5", "R6",
                                             "R7", "R8", "R9", "R10", "R11", "R12"};
  // Lines break after R3, R7 and R11, so R12 leaves its line open and SP, added next, closes it.
  for (int i = 0; i < 13; ++i) add(kNames[i], regs.r[static_cast<std::size_t>(i)], i % 4 == 3);
  add("SP", regs.sp, true);
  add("LR", regs.lr, false);
  add("PC", regs.pc, false);
  add("xPSR", regs.xpsr, true);
  return out;
}

}  // namespace velmo::sim
