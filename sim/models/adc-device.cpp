// The ADC as a block of the chip: its register block, clock bit, interrupt line, power bit and
// the IOCON registers of its pins.
#include <memory>

#include "models/adc.h"
#include "models/device.h"
#include "models/iocon.h"
#include "models/system-control.h"

namespace velmo::sim {
namespace {

constexpr int kClockAdc = 13;     // SYSAHBCLKCTRL bit (UM10375 Table 25)
constexpr unsigned kIrqAdc = 49;  // UM10375 Table 66

DeviceDeclaration declare_adc(Adc& adc, const DeviceContext& chip) {
  return {.name = "adc",
          .blocks = {{Adc::kBase, kApbSlotSize, &adc, kClockAdc}},
          .interrupts = {{kIrqAdc, &adc.interrupt}},
          .wire =
              [&adc, &sysctl = chip.sysctl, &iocon = chip.iocon] {
                // The ADC's PCLK is the system clock (UM10375 §20.2), gated by the block's clock
                // bit; PDRUNCFG's ADC_PD powers it (Table 55).
                adc.pclk_ticks = [&sysctl] {
                  return sysctl.clock_enabled(kClockAdc) ? sysctl.system_clock_ticks() : Ticks{0};
                };
                adc.powered = [&sysctl] { return sysctl.powered(SystemControl::ADC_PD); };
                adc.pin_config = [&iocon](PinCode pin) -> std::optional<std::uint32_t> {
                  const std::optional<std::uint32_t> offset = Iocon::offset_of(pin);
                  if (!offset) return std::nullopt;
                  return iocon.peek(*offset);
                };
              },
          .channels = {Adc::kLogChannel}};
}

}  // namespace

std::unique_ptr<BoardDevice> make_adc_device(const DeviceContext& chip) {
  return std::make_unique<ModelDevice<Adc>>(Adc(chip.scheduler, chip.diagnostics, chip.log),
                                            declare_adc, chip);
}

}  // namespace velmo::sim
