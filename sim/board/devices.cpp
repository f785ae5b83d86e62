// The board's devices, one declaration each: a new block of the chip is one entry here.
#include "board/board.h"

#include <iterator>
#include <string_view>

namespace velmo::sim {
namespace {

// SYSAHBCLKCTRL bits (user manual, Table 25) and PRESETCTRL bits (Table 9).
constexpr int kClockFlashRegisters = 3;
constexpr int kClockI2c = 5;
constexpr int kClockGpio = 6;
constexpr int kClockSsp0 = 11;
constexpr int kClockIocon = 16;
constexpr int kResetSsp0 = 0;
constexpr int kResetI2c = 1;

// External interrupt numbers (user manual, Table 66). The GPIO ports' lines run in reverse:
// PIO_0 is 56, PIO_3 is 53.
constexpr unsigned kIrqI2c = 40;
constexpr unsigned kIrqSsp0 = 45;
constexpr unsigned kIrqGpioPort0 = 56;

}  // namespace

// In the order a chip reset takes them: the system control first, the parts off the chip last.
std::vector<DeviceDeclaration> Board::own_devices() {
  std::vector<DeviceDeclaration> devices = {
      {.name = "sysctl",
       .blocks = {{SystemControl::kBase, kApbSlotSize, &s_.sysctl, kAlwaysClocked, kNoReset,
                   true}}},
      {.name = "flash",
       .blocks = {{FlashConfig::kBase, kApbSlotSize, &s_.flash, kClockFlashRegisters, kNoReset,
                   true}}},
      {.name = "iocon", .blocks = {{Iocon::kBase, kApbSlotSize, &s_.iocon, kClockIocon}}},
      {.name = "i2c",
       .blocks = {{I2cController::kBase, kApbSlotSize, &s_.i2c, kClockI2c, kResetI2c}},
       .interrupts = {{kIrqI2c, &s_.i2c.interrupt}}},
      {.name = "ssp0",
       .blocks = {{Ssp::kBase, kApbSlotSize, &s_.ssp, kClockSsp0, kResetSsp0}},
       .interrupts = {{kIrqSsp0, &s_.ssp.interrupt}}},
  };
  static constexpr std::string_view kGpioNames[] = {"gpio0", "gpio1", "gpio2", "gpio3"};
  static_assert(std::size(kGpioNames) == kGpioPorts);
  for (unsigned port = 0; port < kGpioPorts; ++port) {
    GpioPort& gpio = s_.gpio[port];
    devices.push_back({.name = kGpioNames[port],
                       .blocks = {{GpioPort::kBase + port * GpioPort::kStride, GpioPort::kStride,
                                   &gpio, kClockGpio}},
                       .interrupts = {{kIrqGpioPort0 - port, &gpio.interrupt}}});
  }
  // The LCD controller keeps its state over a chip reset (its own RESET line is a GPIO pin);
  // the EEPROM completes a write cycle under way.
  devices.push_back({.name = "lcd", .reset = [] {}});
  devices.push_back({.name = "eeprom", .reset = [this] {
                       s_.eeprom.board_reset();
                       s_.eeprom_bus.board_reset();
                     }});
  return devices;
}

}  // namespace velmo::sim
