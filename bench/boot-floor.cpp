/*
 * Turns the printed line's length into LCD bytes and 1 ms waits.
 */
#include "boot-floor.h"

namespace velmo::bench {

BootFloor boot_floor(const std::string& text) {
  // 16 characters make 17 repaints: 15 + 17 * 1056 = 17967 bytes.
  const auto repaints = static_cast<std::uint32_t>(1 + text.size());
  return {kLcdStartupCommands + repaints * kLcdRepaintBytes, kI2cWaits + kResetPulseWaits};
}

std::string reboot_line(unsigned count) { return "Reboot Count: " + std::to_string(count) + "\n"; }

}  // namespace velmo::bench
