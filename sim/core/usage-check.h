#pragma once
// The UsageFaults that Unicorn's core does not raise by itself, looked for before an instruction
// runs (the Cortex-M3 TRM, ARM DDI 0337E, Tables 8-18 and 8-23, and the Cortex-M3 Devices
// Generic User Guide, ARM DUI 0552A, §2.6.3.5 and §4.3.9):
//   - an unaligned LDM, STM, LDRD, STRD, LDREX(H) or STREX(H) always faults (UNALIGNED),
//     whatever CCR.UNALIGN_TRP says;
//   - with CCR.UNALIGN_TRP set, an unaligned LDR, STR, LDRH, LDRSH or STRH faults too;
//   - with CCR.DIV_0_TRP set, SDIV or UDIV by zero faults (DIVBYZERO) instead of giving 0.
// PUSH and POP go through SP, whose low two bits the core keeps clear, so they never fault;
// literal loads count from the word-aligned PC and are not checked. The instruction comes
// decoded (core/thumb-decoder.h), with its class in InstructionTiming::usage.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/thumb-decoder.h"

namespace velmo::sim {

struct UsageCheck {
  bool unalign_trap = false;  // CCR.UNALIGN_TRP
  bool divide_trap = false;   // CCR.DIV_0_TRP
  // The value of general register n (0-14) as the instruction would see it.
  std::function<std::uint32_t(int)> reg;
};

// The classes that the traps as they stand make the check look at, with kEvent and kMasks,
// which the run loop always looks at (kMasks not in the check).
constexpr std::uint8_t usage_classes_checked(bool unalign_trap, bool divide_trap) {
  return static_cast<std::uint8_t>(usage_class::kAlways | usage_class::kEvent |
                                   usage_class::kMasks | (divide_trap ? usage_class::kDivide : 0) |
                                   (unalign_trap ? usage_class::kUnaligned : 0));
}

// Why `instruction` must take a UsageFault before it runs, or nullopt.
std::optional<std::string> usage_fault(const ThumbInstruction& instruction,
                                       const UsageCheck& check);

}  // namespace velmo::sim
