// The board's devices, one declaration each, and the list of the chip's other blocks: a new
// block of the chip is one line in that list.
#include <iterator>
#include <string_view>

#include "board/board.h"
#include "board/wiring.h"
#include "models/adc.h"
#include "models/counter-timer.h"
#include "models/uart.h"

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

// The chip's blocks built on the board's own, each made next to its model, in the order a chip
// reset takes them.
using ChipBlockFactory = std::unique_ptr<BoardDevice> (*)(const DeviceContext&);
constexpr ChipBlockFactory kChipBlocks[] = {
    make_uart_device,
    [](const DeviceContext& chip) { return make_counter_timer_device(0, chip); },
    [](const DeviceContext& chip) { return make_counter_timer_device(1, chip); },
    [](const DeviceContext& chip) { return make_counter_timer_device(2, chip); },
    [](const DeviceContext& chip) { return make_counter_timer_device(3, chip); },
    make_adc_device,
};

}  // namespace

void Board::add_devices(const DeviceContext& context, const std::vector<DeviceFactory>& extra) {
  for (const ChipBlockFactory make : kChipBlocks) added_.push_back(make(context));
  for (const DeviceFactory& make : extra) added_.push_back(make(context));
  for (const auto& device : added_) devices_.push_back(device->declare());
}

// In the order a chip reset takes them: the system control first, the parts off the chip last;
// the chip's other blocks follow them.
std::vector<DeviceDeclaration> Board::own_devices(bool lcd_connected) {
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
       .interrupts = {{kIrqI2c, &s_.i2c.interrupt}},
       .wire =
           [this] {
             s_.i2c.pins_routed = [this] {
               return s_.iocon.function(kPinScl) == kFuncI2c &&
                      s_.iocon.function(kPinSda) == kFuncI2c;
             };
             // Standard/fast-mode I2C (I2CMODE 0) gives the pads their open-drain drivers and
             // glitch filter.
             s_.i2c.pins_in_i2c_mode = [this] {
               return s_.iocon.i2c_mode(kPinScl) == 0u && s_.iocon.i2c_mode(kPinSda) == 0u;
             };
           }},
      {.name = "ssp0",
       .blocks = {{Ssp::kBase, kApbSlotSize, &s_.ssp, kClockSsp0, kResetSsp0}},
       .interrupts = {{kIrqSsp0, &s_.ssp.interrupt}},
       .wire =
           [this] {
             s_.ssp.pins_routed = [this] {
               return s_.iocon.function(kPinMosi) == kFuncMosi &&
                      s_.iocon.function(kPinSck) == kFuncSck && s_.iocon.sckloc() == 0;
             };
           }},
  };
  static constexpr std::string_view kGpioNames[] = {"gpio0", "gpio1", "gpio2", "gpio3"};
  static_assert(std::size(kGpioNames) == kGpioPorts);
  for (unsigned port = 0; port < kGpioPorts; ++port) {
    GpioPort& gpio = s_.gpio[port];
    devices.push_back({.name = kGpioNames[port],
                       .blocks = {{GpioPort::kBase + port * GpioPort::kStride, GpioPort::kStride,
                                   &gpio, kClockGpio}},
                       .interrupts = {{kIrqGpioPort0 - port, &gpio.interrupt}},
                       .wire = [this, &gpio, port] {
                         gpio.on_outputs = [this, port](std::uint32_t pins) {
                           report_foreign_outputs(static_cast<int>(port), pins);
                         };
                       }});
  }
  // The LCD controller keeps its state over a chip reset (its own RESET line is a GPIO pin).
  // Unplugged, SSP0 and the three control pins drive nothing.
  devices.push_back({.name = "lcd",
                     .reset = [] {},
                     .wire =
                         [this, lcd_connected] {
                           if (!lcd_connected) return;
                           gpio(pin_port(kPinLcdA0)).on_change = [this](int pin, bool level) {
                             if (pin == pin_number(kPinLcdA0)) s_.lcd.set_a0(level);
                             if (pin == pin_number(kPinLcdCs)) s_.lcd.set_cs(level);
                             if (pin == pin_number(kPinLcdReset)) s_.lcd.set_reset(level);
                           };
                           s_.ssp.attach(s_.lcd);
                         }});
  static_assert(pin_port(kPinLcdA0) == pin_port(kPinLcdCs) &&
                pin_port(kPinLcdA0) == pin_port(kPinLcdReset));
  // The EEPROM on I2C, behind its fault injector; it completes a write cycle under way at a
  // chip reset, and what it stores reaches its file.
  devices.push_back({.name = "eeprom",
                     .reset =
                         [this] {
                           s_.eeprom.board_reset();
                           s_.eeprom_bus.board_reset();
                         },
                     .wire =
                         [this] {
                           s_.i2c.attach(s_.eeprom_bus);
                           s_.eeprom.on_stored = [this](const Eeprom24xx::Memory& contents) {
                             if (store_ && !store_->save(contents)) {
                               diagnostics_.report(Severity::Note, "eeprom", store_->error());
                             }
                           };
                         }});
  return devices;
}

}  // namespace velmo::sim
