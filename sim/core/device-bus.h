#pragma once
// What the core needs of the board: the on-chip blocks outside the core, reached by address.
// The board (board/board.h) implements it; core tests give a small stand-in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/chip-reset.h"
#include "core/interrupt-line.h"
#include "core/sim-time.h"

namespace velmo::sim {

class DeviceBus {
 public:
  struct Range {
    std::uint32_t base;  // 4 KB aligned
    std::uint32_t size;  // a multiple of 4 KB
  };

  virtual ~DeviceBus() = default;
  virtual std::vector<Range> ranges() const = 0;
  // 32-bit accesses at word addresses. nullopt / false: no register there.
  virtual std::optional<std::uint32_t> read(std::uint32_t address) = 0;
  virtual bool write(std::uint32_t address, std::uint32_t value) = 0;
  virtual bool read_has_side_effect(std::uint32_t address) const = 0;
  // read(), telling also whether the read has an effect (read_has_side_effect()): one lookup
  // for the run loop, which wants both at every device read.
  virtual std::optional<std::uint32_t> read_noting_effect(std::uint32_t address,
                                                          bool& side_effect) {
    side_effect = read_has_side_effect(address);
    return read(address);
  }
  // True when a write since the last call may have changed the clock setup or the flash
  // access time (then the run loop asks core_cycle_ticks() and flash_wait_states() again).
  virtual bool clock_setup_written() { return true; }
  // Ticks per core clock cycle as the clock setup stands.
  virtual Ticks core_cycle_ticks() const = 0;
  // Wait states of a flash access that the prefetch cannot hide, as the flash configuration
  // stands (its access time in core clocks, less the one of a zero-wait-state fetch).
  virtual unsigned flash_wait_states() const { return 0; }
  // "i2c + 0x004", for reports.
  virtual std::string describe(std::uint32_t address) const = 0;
  // The core hands the board its NVIC once, when it is built on the bus: the blocks' interrupt
  // lines are connected to it from then on.
  virtual void connect_interrupts(InterruptLines& /*lines*/) {}
  // The core hands the board its end of the chip-reset line once, likewise (core/chip-reset.h).
  virtual void connect_chip_reset(ChipResetLine& /*line*/) {}
  // A block may reset the chip from a scheduled event (the watchdog running in reset mode):
  // the engine then stops at every event, as it does while an interrupt is enabled, so that
  // the reset comes at the event's time whether or not the firmware touches a register.
  virtual bool event_may_reset() const { return false; }
  // The chip reset the board asked for, at an instruction boundary: every block to its reset
  // state as at the reset pin, with the source the request named.
  virtual void chip_reset() {}
  // The core's system reset request (AIRCR.SYSRESETREQ): the board asks for the chip reset
  // with that source.
  virtual void request_system_reset() {}
};

}  // namespace velmo::sim
