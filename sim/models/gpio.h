#pragma once
// One of the LPC1343's four GPIO ports (0x50000000 + port × 0x10000): the masked data register
// (address bits 13-2 select the bits a read or write touches; 0x3FFC reaches all twelve), the
// direction register, and the pin levels that result, over time.
//
// Modelled: DATA through every masked address, DIR; the level on each pin wire (an output drives
// its data bit, an input reads what drives it from outside the chip, or the pull-up: high), every
// change of level appended to the bus log and passed to whatever the board wired to the port.
// Pins start as inputs, high; only changes are logged. A level driven from outside stays through
// a chip reset (the world outside the chip is not reset); on an output pin it is overdriven.
//
// Left out: the interrupt registers IS, IBE, IEV and IE are kept but raise nothing (reported when
// an interrupt is enabled), RIS and MIS read 0, IC is accepted; the IOCON function of a pin is not
// consulted here (a pin given to another block still shows its GPIO level; the board reports a
// pin made an output while IOCON gives it to another block).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/peripheral.h"

namespace velmo::sim {

class GpioPort final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x50000000;
  static constexpr std::uint32_t kStride = 0x10000;
  static constexpr std::uint32_t DATA = 0x3FFC;  // the unmasked address
  static constexpr std::uint32_t DIR = 0x8000;
  static constexpr std::uint32_t IS = 0x8004;
  static constexpr std::uint32_t IBE = 0x8008;
  static constexpr std::uint32_t IEV = 0x800C;
  static constexpr std::uint32_t IE = 0x8010;
  static constexpr std::uint32_t RIS = 0x8014;
  static constexpr std::uint32_t MIS = 0x8018;
  static constexpr std::uint32_t IC = 0x801C;

  GpioPort(int port, Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log);

  std::string_view name() const override { return name_; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  // All pins back to inputs: the levels that change are logged and passed on.
  void reset() override;

  // The level on pin `pin`'s wire.
  bool level(int pin) const { return (levels() >> pin) & 1u; }
  bool driven(int pin) const { return (dir_ >> pin) & 1u; }
  std::uint32_t levels() const { return (data_ & dir_) | (~dir_ & inputs_); }
  // A level driven onto pin `pin` from outside the chip, or nullopt to let it go back to the
  // pull-up. False for a pin the port does not have.
  bool drive_input(int pin, std::optional<bool> level);

  // The port's interrupt (PIOINTn); nothing raises it yet, as IE is not acted on.
  InterruptLine interrupt;
  // The board's wiring: called for each pin whose level changes, after it is logged.
  std::function<void(int pin, bool level)> on_change;
  // The board's pin-function check: called after a DIR write with the pins it made outputs.
  std::function<void(std::uint32_t new_outputs)> on_outputs;

 private:
  void update(std::uint32_t old_levels);

  int port_;
  std::string name_;
  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;
  std::uint32_t pin_mask_;  // the pins this port has
  std::uint32_t inputs_;    // what each pin reads as an input: driven from outside, or pulled up
  std::uint32_t data_ = 0;
  std::uint32_t dir_ = 0;
  std::uint32_t is_ = 0, ibe_ = 0, iev_ = 0, ie_ = 0;
};

}  // namespace velmo::sim
