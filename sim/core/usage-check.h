#pragma once
// The UsageFaults that Unicorn's core does not raise by itself, looked for before an instruction
// runs (HARDWARE.md 7.3, from the Cortex-M3 TRM Tables 8-18 and 8-23 and the generic user guide
// §2.6.3.5):
//   - an unaligned LDM, STM, LDRD, STRD, LDREX or STREX always faults (UNALIGNED), whatever
//     CCR.UNALIGN_TRP says;
//   - with CCR.UNALIGN_TRP set, an unaligned LDR, STR, LDRH or STRH faults too (checked for the
//     16-bit encodings and the 32-bit ones with a 12-bit offset; the 8-bit-offset and
//     register-offset 32-bit encodings are not decoded and go unchecked);
//   - with CCR.DIV_0_TRP set, SDIV or UDIV by zero faults (DIVBYZERO) instead of giving 0.
// PUSH and POP go through SP, whose low two bits the core keeps clear, so they never fault.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmo::sim {

struct UsageCheck {
  bool unalign_trap = false;  // CCR.UNALIGN_TRP
  bool divide_trap = false;   // CCR.DIV_0_TRP
  // The value of general register n (0-14) as the instruction would see it.
  std::function<std::uint32_t(int)> reg;
};

// What makes an instruction one the check may have to look at, by its first halfword: a cheap
// test that the run loop keeps per instruction and meets with the traps that are on.
namespace usage_class {
inline constexpr std::uint8_t kAlways = 1;     // LDM/STM/LDRD/STRD/LDREX/STREX
inline constexpr std::uint8_t kDivide = 2;     // SDIV/UDIV, with CCR.DIV_0_TRP
inline constexpr std::uint8_t kUnaligned = 4;  // LDR/STR(H), with CCR.UNALIGN_TRP
}  // namespace usage_class

constexpr std::uint8_t usage_classes(std::uint16_t first) {
  const bool multiple = (first & 0xF000) == 0xC000;     // T16 LDM/STM
  const bool wide_memory = (first & 0xFE00) == 0xE800;  // LDM/STM/LDRD/LDREX
  if (multiple || wide_memory) return usage_class::kAlways;
  if ((first & 0xFFD0) == 0xFB90) return usage_class::kDivide;
  const bool single = (first & 0xF000) == 0x6000 || (first & 0xF000) == 0x8000 ||  // imm
                      (first & 0xF000) == 0x5000 ||                                // register
                      (first & 0xFF00) == 0xF800 || (first & 0xFFF0) == 0xF9B0;    // 12-bit
  return single ? usage_class::kUnaligned : 0;
}

// The classes that the traps as they stand make the check look at.
constexpr std::uint8_t usage_classes_checked(bool unalign_trap, bool divide_trap) {
  return static_cast<std::uint8_t>(usage_class::kAlways | (divide_trap ? usage_class::kDivide : 0) |
                                   (unalign_trap ? usage_class::kUnaligned : 0));
}

// Why the instruction (`first`, and `second` for a 32-bit one) must take a UsageFault before it
// runs, or nullopt.
std::optional<std::string> usage_fault(std::uint16_t first, std::uint16_t second,
                                       const UsageCheck& check);

}  // namespace velmo::sim
