// The watchdog as a block of the chip: its register block, clock bit and interrupt line, WDCLK
// from the system control, and the chip reset it asks for.
#include <memory>

#include "models/device.h"
#include "models/watchdog.h"

namespace velmo::sim {
namespace {

constexpr int kClockWdt = 15;     // SYSAHBCLKCTRL bit (UM10375 Table 25)
constexpr unsigned kIrqWdt = 50;  // UM10375 Table 66

DeviceDeclaration declare_watchdog(Watchdog& watchdog, const DeviceContext& chip) {
  return {.name = "watchdog",
          .blocks = {{Watchdog::kBase, kApbSlotSize, &watchdog, kClockWdt}},
          .interrupts = {{kIrqWdt, &watchdog.interrupt}},
          .wire = [&watchdog, &sysctl = chip.sysctl, &resets = chip.resets,
                   &clock_change = chip.watchdog_clock_change] {
            watchdog.clock = [&sysctl] { return sysctl.watchdog_clock(); };
            watchdog.request_chip_reset = [&resets] { resets.request(ResetSource::Watchdog); };
            watchdog.event_may_reset = [&resets](bool may) { resets.set_event_may_reset(may); };
            clock_change = [&watchdog] { watchdog.clock_changed(); };
          }};
}

}  // namespace

std::unique_ptr<BoardDevice> make_watchdog_device(const DeviceContext& chip) {
  return std::make_unique<ModelDevice<Watchdog>>(Watchdog(chip.scheduler, chip.diagnostics),
                                                 declare_watchdog, chip);
}

}  // namespace velmo::sim
