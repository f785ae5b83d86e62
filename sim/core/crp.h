#pragma once
// Code read protection: the boot ROM reads the flash word at 0x2FC at every reset and, when it
// holds one of four patterns, limits what the serial ISP and the debugger may do until the next
// reset. The manual has a changed word take effect after a power cycle (UM10375 §21.12); the
// simulator's resets start the chip afresh, so they stand for power cycles here. The patterns and
// their effects are those of the LPC1343 user manual (UM10375 §21.12, Tables 314 to 316):
//
//   NO_ISP  0x4E697370  PIO0_1 is not sampled for ISP entry; SWD allowed; no code protection
//   CRP1    0x12345678  SWD disabled; ISP W only at or above 0x10000300, C not into sector 0,
//                       E of sector 0 only together with all sectors, R, M, I and G refused
//   CRP2    0x87654321  SWD disabled; ISP R, W, G, C, M and I refused, E only of all sectors
//   CRP3    0x43218765  SWD disabled; no ISP entry through PIO0_1 while the user code is valid
//
// Any other word leaves the chip unprotected. ISP can always be entered when the user code is
// not valid (its vector checksum is wrong), at every level (UM Table 315). What ISP allows once
// entered under CRP3 the manual's table does not list: this simulator applies CRP2's limits
// there, the stronger of the two it does list.

#include <cstdint>
#include <span>
#include <string_view>

namespace velmo::sim {

inline constexpr std::uint32_t kCrpWordAddress = 0x2FC;

enum class CrpLevel : std::uint8_t { None, NoIsp, Crp1, Crp2, Crp3 };

inline constexpr std::uint32_t kCrpPatternNoIsp = 0x4E697370;
inline constexpr std::uint32_t kCrpPattern1 = 0x12345678;
inline constexpr std::uint32_t kCrpPattern2 = 0x87654321;
inline constexpr std::uint32_t kCrpPattern3 = 0x43218765;

constexpr CrpLevel crp_level_of_word(std::uint32_t word) {
  switch (word) {
    case kCrpPatternNoIsp:
      return CrpLevel::NoIsp;
    case kCrpPattern1:
      return CrpLevel::Crp1;
    case kCrpPattern2:
      return CrpLevel::Crp2;
    case kCrpPattern3:
      return CrpLevel::Crp3;
    default:
      return CrpLevel::None;
  }
}

// The level that flash contents (from address 0) give at a reset; None when they are too short.
inline CrpLevel crp_level_of_flash(std::span<const std::uint8_t> flash) {
  if (flash.size() < kCrpWordAddress + 4) return CrpLevel::None;
  const std::uint8_t* w = flash.data() + kCrpWordAddress;
  return crp_level_of_word(w[0] | w[1] << 8 | w[2] << 16 | static_cast<std::uint32_t>(w[3]) << 24);
}

// "CRP1", "NO_ISP", "none".
constexpr std::string_view describe(CrpLevel level) {
  switch (level) {
    case CrpLevel::None:
      return "none";
    case CrpLevel::NoIsp:
      return "NO_ISP";
    case CrpLevel::Crp1:
      return "CRP1";
    case CrpLevel::Crp2:
      return "CRP2";
    case CrpLevel::Crp3:
      return "CRP3";
  }
  return "?";
}

// A debugger (SWD) may reach the core and its memories: not under CRP1, CRP2 or CRP3.
constexpr bool debug_access_allowed(CrpLevel level) {
  return level == CrpLevel::None || level == CrpLevel::NoIsp;
}

// The boot ROM samples PIO0_1 for an ISP request at this reset: not under NO_ISP or CRP3 while
// the user code is valid.
constexpr bool isp_pin_sampled(CrpLevel level, bool user_code_valid) {
  return !user_code_valid || (level != CrpLevel::NoIsp && level != CrpLevel::Crp3);
}

}  // namespace velmo::sim
