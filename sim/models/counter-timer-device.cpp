// The four counter/timers as blocks of the chip: register block, clock bit, interrupt line and
// the IOCON functions of their match pins.
#include <memory>

#include "models/counter-timer.h"
#include "models/device.h"

namespace velmo::sim {
namespace {

// SYSAHBCLKCTRL bits 7-10 clock CT16B0 to CT32B1 (UM10375 Table 25); their interrupts are 41-44
// (Table 66).
constexpr int kFirstTimerClockBit = 7;
constexpr unsigned kIrqCt16b0 = 41;

int clock_bit(std::size_t index) { return kFirstTimerClockBit + static_cast<int>(index); }

DeviceDeclaration declare_timer(CounterTimer& timer, const DeviceContext& chip) {
  const std::size_t index = timer.config().index;
  return {.name = timer.name(),
          .blocks = {{CounterTimer::kBases.at(index), kApbSlotSize, &timer, clock_bit(index)}},
          .interrupts = {{kIrqCt16b0 + static_cast<unsigned>(index), &timer.interrupt}},
          .wire =
              [&timer, &iocon = chip.iocon] {
                timer.pin_function = [&iocon](PinCode pin) { return iocon.function(pin); };
              },
          .channels = {CounterTimer::kChannel}};
}

}  // namespace

std::unique_ptr<BoardDevice> make_counter_timer_device(std::size_t index,
                                                       const DeviceContext& chip) {
  // The timer clock is the system clock, gated by the block's clock bit.
  const int bit = clock_bit(index);
  CounterTimer timer(kCounterTimers.at(index), chip.scheduler, chip.diagnostics, chip.log,
                     [&sysctl = chip.sysctl, bit] {
                       return sysctl.clock_enabled(bit) ? sysctl.system_clock_ticks() : Ticks{0};
                     });
  return std::make_unique<ModelDevice<CounterTimer>>(std::move(timer), declare_timer, chip);
}

}  // namespace velmo::sim
