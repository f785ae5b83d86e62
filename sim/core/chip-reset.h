#pragma once
// A chip reset that comes from inside the chip while it runs (the watchdog's time-out, a
// system reset request through AIRCR), as opposed to a reset from outside (the reset pin, the
// supply), which the simulator gives between runs. The board asks through a ChipResetLine; the
// core takes the reset at the next instruction boundary: it has the board reset its blocks
// (DeviceBus::chip_reset()) and starts again from the vector table, while time goes on.

namespace velmo::sim {

// The core's side: the core implements it and hands it to the board once
// (DeviceBus::connect_chip_reset()).
class ChipResetLine {
 public:
  virtual ~ChipResetLine() = default;
  // The chip is to reset at the next instruction boundary.
  virtual void request_chip_reset() = 0;
  // DeviceBus::event_may_reset() changed: the core works out again where the engine must stop,
  // so that a reset due at an event comes on time.
  virtual void event_resets_changed() = 0;
};

}  // namespace velmo::sim
