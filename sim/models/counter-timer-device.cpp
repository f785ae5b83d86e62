// The four counter/timers as blocks of the chip: register block, clock bit, interrupt line and
// the IOCON functions of their match pins.
#include <array>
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

// CAP0 of CT16B0 to CT32B1: PIO0_2 FUNC 2, PIO1_8 FUNC 1, PIO1_5 FUNC 2, R/PIO1_0 FUNC 3
// (UM10375 Tables 102, 101, 135, 125).
constexpr std::array<CounterTimerConfig::Pin, 4> kCapturePins = {{
    {pin_code(0, 2), 2},
    {pin_code(1, 8), 1},
    {pin_code(1, 5), 2},
    {pin_code(1, 0), 3},
}};

// The pin's level reaches CAP0 while IOCON gives the pin to the timer.
void wire_capture(CounterTimer& timer, const DeviceContext& chip) {
  const CounterTimerConfig::Pin cap = kCapturePins.at(timer.config().index);
  (void)chip.pins.watch(cap.pin, [&timer, &iocon = chip.iocon, cap](bool level) {
    if (iocon.function(cap.pin) == cap.function) {
      timer.set_capture_input(level);
    } else {
      timer.hold_capture_input(level);
    }
  });
}

DeviceDeclaration declare_timer(CounterTimer& timer, const DeviceContext& chip) {
  const std::size_t index = timer.config().index;
  return {.name = timer.name(),
          .blocks = {{CounterTimer::kBases.at(index), kApbSlotSize, &timer, clock_bit(index)}},
          .interrupts = {{kIrqCt16b0 + static_cast<unsigned>(index), &timer.interrupt}},
          .wire =
              [&timer, &chip] {
                timer.pin_function = [&iocon = chip.iocon](PinCode pin) {
                  return iocon.function(pin);
                };
                wire_capture(timer, chip);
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
