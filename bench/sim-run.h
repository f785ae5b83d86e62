#pragma once
// Boots measured on the simulator: the stack's high-water mark (SRAM filled with a pattern at
// reset; the lowest byte above .bss that no longer holds it), the simulated boot time and the
// simulator's speed against the board's real time. Speed reads the host clock, so it belongs
// here and never in a test.

#include <cstdint>
#include <filesystem>
#include <string>

#include "simulator/simulator.h"

namespace velmo::bench {

struct MeasuredBoot {
  velmo::sim::StopCause end;  // how the boot ended
  double simulated_ms = 0;
  double wall_seconds = 0;  // the fastest of the rounds
  std::uint32_t stack_high_water = 0;
  unsigned count = 0;      // EEPROM byte 0 after the boot
  double led_unit_ms = 0;  // one unit of the blinked error code, 0 when none was blinked
  std::string message;
  double speed() const { return wall_seconds > 0 ? simulated_ms / 1000.0 / wall_seconds : 0; }
};

class SimRun {
 public:
  explicit SimRun(std::filesystem::path image) : image_(std::move(image)) {}
  // A boot of a fresh board whose EEPROM byte 0 holds `stored`, `rounds` times; the stack mark
  // is the deepest over two fill patterns, so that a stacked byte that happens to equal one
  // pattern cannot hide.
  MeasuredBoot boot(velmo::sim::I2cFault fault, std::uint8_t stored, int rounds) const;
  // How long i2c_start waits for a START that never comes (SDA held low), in ms: from the write
  // that sets STA in the I2C controller to the write that takes it back. 0 when the boot never
  // gets there.
  double start_limit_ms() const;

 private:
  std::filesystem::path image_;
};

}  // namespace velmo::bench
