// GPIO pins by pin code (port in bits 7-4, pin in bits 3-0): the GPIO function through IOCON and
// the pin driven as an output. No pin is ever made an input again.
//
// Valid codes name ports 0-3 and pins 0-11. Any other code (port 4-15, pin 12-15) is ignored by
// every operation here, with no register access at all: its map index would fall on another
// pin's entry or past the end of iocon_map, and its GPIO addresses belong to no port (or to bits
// that no pin has). Bits above 7 of the code are not looked at.
#include "chip/gpio.h"

#include <cstdint>

#include "chip/ioconfig.h"
#include "chip/mmio.h"

namespace {

constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080;
constexpr std::uint32_t SYSAHBCLKCTRL_GPIO = 1U << 6;

constexpr std::uint32_t IOCON_BASE = 0x40044000;
constexpr std::uint32_t GPIO_BASE = 0x50000000;
constexpr std::uint32_t GPIO_PORT_STRIDE = 0x10000;
constexpr std::uint32_t GPIO_DATA = 0x3FFC;  // all twelve pin bits of the port
constexpr std::uint32_t GPIO_DIR = 0x8000;   // 1 = output

constexpr int PORTS = 4;
constexpr int PINS_PER_PORT = 12;
constexpr std::uint8_t NO_IOCON = 0xFF;

// Offset of each pin's IOCON register from IOCON_BASE, indexed by port * 12 + pin. The registers
// are not in pin order; P3_4 to P3_11 do not exist on this package.
constexpr std::uint8_t iocon_map[PORTS * PINS_PER_PORT] = {
    0x0C, 0x10, 0x1C, 0x2C, 0x30, 0x34, 0x4C, 0x50, 0x60, 0x64, 0x68, 0x74,  // port 0
    0x78, 0x7C, 0x80, 0x90, 0x94, 0xA0, 0xA4, 0xA8, 0x14, 0x38, 0x6C, 0x98,  // port 1
    0x08, 0x28, 0x5C, 0x8C, 0x40, 0x44, 0x00, 0x20, 0x24, 0x54, 0x58, 0x70,  // port 2
    0x84, 0x88, 0x9C, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // port 3
};

int pin_port(int pin) { return (pin >> 4) & 0xF; }
int pin_bit(int pin) { return pin & 0xF; }
bool pin_valid(int pin) { return pin_port(pin) < PORTS && pin_bit(pin) < PINS_PER_PORT; }

std::uint32_t port_base(int pin) {
  return GPIO_BASE + static_cast<std::uint32_t>(pin_port(pin)) * GPIO_PORT_STRIDE;
}

}  // namespace

void gpio_init() { mmio_or(SYSAHBCLKCTRL, SYSAHBCLKCTRL_GPIO); }

void gpio_enable_pin(int pin) {
  if (!pin_valid(pin)) return;
  const std::uint8_t entry = iocon_map[pin_port(pin) * PINS_PER_PORT + pin_bit(pin)];
  if (entry == NO_IOCON) return;
  ioconfig_gpio_enable(IOCON_BASE + entry);
}

// The level goes out before the direction, so a pin that was still an input starts driving at
// the requested level.
void gpio_set_pin(int pin, std::uint8_t value) {
  if (!pin_valid(pin)) return;
  const auto bit = static_cast<std::uint32_t>(pin_bit(pin));
  mmio_set_bit(port_base(pin) + GPIO_DATA, bit, value);
  mmio_set_bit(port_base(pin) + GPIO_DIR, bit, 1);
}

void gpio_direction_output(int pin, std::uint8_t value) { gpio_set_pin(pin, value); }
