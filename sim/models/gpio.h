#pragma once
// One of the LPC1343's four GPIO ports (0x50000000 + port × 0x10000): the masked data register
// (address bits 13-2 select the bits a read or write touches; 0x3FFC reaches all twelve), the
// direction register, the pin levels that result over time, and the port's pin interrupts
// (UM10375 §9.4, Tables 148-157).
//
// Modelled: DATA through every masked address, DIR; the level on each pin wire (an output drives
// its data bit, an input reads what drives it from outside the chip, or the pull-up: high), every
// change of level appended to the bus log and passed to whatever the board wired to the port.
// Pins start as inputs, high; only changes are logged. A level driven from outside stays through
// a chip reset (the world outside the chip is not reset); on an output pin it is overdriven.
//
// Interrupts: IS (0 edge, 1 level), IBE (both edges), IEV (rising or high, else falling or low),
// IE (1 unmasks), RIS, MIS (RIS and IE) and IC (write 1 clears a pin's edge detector). An edge
// is an edge of the level the port reads (driven from outside, or the pin's own output). A
// level-sensitive pin's RIS bit is its level condition as it stands: IC does not clear it, only
// the level going away does (§9.4.9). The port's interrupt line (PIOINTn) is asserted while any
// MIS bit is set.
//
// Assumptions where the manual does not say: an edge is latched in RIS while its pin is masked
// (RIS is the status "prior to masking", Table 155), so unmasking it interrupts at once; IBE has
// no effect on a level-sensitive pin; an edge latched before its pin was made level-sensitive
// shows again if it is made edge-sensitive before an IC write clears it; changing IS, IBE or IEV
// makes no edge.
//
// Reported: IS and IBE both set on a pin (a Note: the assumption above decides). A read of the
// write-only IC and a write to RIS or MIS claim no register, as the bus reports them.
//
// Left out: the two-clock synchroniser between the port and the NVIC (Table 157's remark): the
// line follows MIS at once, so a handler that returns straight after its IC write does not see
// its interrupt pend again as it may on the chip. The IOCON function of a pin is not consulted
// here (a pin given to another block still shows its GPIO level and may interrupt; the board
// reports a pin made an output while IOCON gives it to another block).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The pins port `port` has, one bit each: twelve on ports 0 to 2, P3_0 to P3_5 on port 3;
  // none for a port the chip lacks.
  static constexpr std::uint32_t pins_of(int port) {
    return port >= 0 && port <= 2 ? 0xFFFu : port == 3 ? 0x03Fu : 0u;
  }
  // The chip has the pin (PIO1_8 is pin_code(1, 8)).
  static constexpr bool has_pin(PinCode pin) {
    return pin_number(pin) < 12 && ((pins_of(pin_port(pin)) >> pin_number(pin)) & 1u) != 0;
  }

  GpioPort(int port, Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log);

  std::string_view name() const override { return name_; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  // All pins back to inputs and the interrupt registers to 0: the levels that change are logged
  // and passed on.
  void reset() override;

  // The level on pin `pin`'s wire.
  bool level(int pin) const { return (levels() >> pin) & 1u; }
  bool driven(int pin) const { return (dir_ >> pin) & 1u; }
  std::uint32_t levels() const { return (data_ & dir_) | (~dir_ & inputs_); }
  // A level driven onto pin `pin` from outside the chip, or nullopt to let it go back to the
  // pull-up. False for a pin the port does not have.
  bool drive_input(int pin, std::optional<bool> level);
  // RIS: the edges latched on edge-sensitive pins, the level conditions on level-sensitive ones.
  std::uint32_t raw_status() const { return (edges_ & ~is_) | (level_conditions() & is_); }
  std::uint32_t masked_status() const { return raw_status() & ie_; }

  // The port's interrupt (PIOINTn): asserted while MIS is not 0.
  InterruptLine interrupt;
  // The board's wiring: `on_change` is called for each of `pins` (one bit each) whose level
  // changes, after it is logged, from then on (the LCD's lines, a timer's capture input).
  void watch(std::uint32_t pins, std::function<void(int pin, bool level)> on_change) {
    watchers_.push_back({pins, std::move(on_change)});
  }
  // The board's pin-function check: called after a DIR write with the pins it made outputs.
  std::function<void(std::uint32_t new_outputs)> on_outputs;

 private:
  void update(std::uint32_t old_levels);
  // The pins whose level is what IEV asks for: high where IEV is 1, low where it is 0.
  std::uint32_t level_conditions() const { return ~(levels() ^ iev_) & pin_mask_; }
  // The edges of a change from `old_levels` to the levels now that the edge-sensitive pins
  // look for.
  std::uint32_t edges_seen(std::uint32_t old_levels) const;
  // A Note for IS and IBE both set on a pin, once for each set of such pins.
  void note_level_with_both_edges();
  // The line follows MIS; it is set only when that changes.
  void update_interrupt();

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
  std::uint32_t edges_ = 0;  // the edge detectors' latches, cleared by IC
  bool line_ = false;        // the interrupt line as last set
  std::uint32_t noted_both_ = 0;
  struct Watcher {
    std::uint32_t pins;
    std::function<void(int pin, bool level)> on_change;
  };
  std::vector<Watcher> watchers_;
};

// "PIO1_8" or "P1_8" as the pin code; nullopt for anything else or a pin the chip lacks.
std::optional<PinCode> parse_pin_name(std::string_view name);

}  // namespace velmo::sim
