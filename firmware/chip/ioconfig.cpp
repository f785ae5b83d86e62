// Pin functions through the I/O configuration block (IOCON). Every change is a read-modify-write
// of the pin register's FUNC field (bits 2-0); pull mode, hysteresis and I2C mode bits keep their
// values.
#include "chip/ioconfig.h"

#include <cstdint>

#include "chip/mmio.h"

namespace {

// IOCON pin registers.
constexpr std::uint32_t IOCON_PIO0_0 = 0x4004400C;  // RESET on function 0
constexpr std::uint32_t IOCON_PIO0_4 = 0x40044030;
constexpr std::uint32_t IOCON_PIO0_5 = 0x40044034;
constexpr std::uint32_t IOCON_PIO0_8 = 0x40044060;
constexpr std::uint32_t IOCON_PIO0_9 = 0x40044064;
constexpr std::uint32_t IOCON_PIO0_10 = 0x40044068;  // SWCLK on function 0
constexpr std::uint32_t IOCON_PIO0_11 = 0x40044074;  // reserved on function 0
constexpr std::uint32_t IOCON_PIO1_0 = 0x40044078;   // reserved on function 0
constexpr std::uint32_t IOCON_PIO1_1 = 0x4004407C;   // reserved on function 0
constexpr std::uint32_t IOCON_PIO1_2 = 0x40044080;   // reserved on function 0
constexpr std::uint32_t IOCON_PIO1_3 = 0x40044090;   // SWDIO on function 0
constexpr std::uint32_t IOCON_SCKLOC = 0x400440B0;   // where SCK0 is routed

constexpr std::uint32_t FUNC_MASK = 0x7;
constexpr std::uint32_t FUNC_SHIFT = 0;

constexpr std::uint32_t FUNC_GPIO = 0;
constexpr std::uint32_t FUNC_GPIO_ALT = 1;  // GPIO on the pins above
constexpr std::uint32_t FUNC_I2C = 1;       // SCL on PIO0_4, SDA on PIO0_5
constexpr std::uint32_t FUNC_SSP_DATA = 1;  // MISO0 on PIO0_8, MOSI0 on PIO0_9
constexpr std::uint32_t FUNC_SSP_SCK = 2;   // SCK0 on PIO0_10
constexpr std::uint32_t SCKLOC_PIO0_10 = 0;

// The pins whose function 0 is the reset input, a serial-wire debug line or reserved.
constexpr std::uint32_t gpio_on_func1[] = {IOCON_PIO0_0, IOCON_PIO0_10, IOCON_PIO0_11, IOCON_PIO1_0,
                                           IOCON_PIO1_1, IOCON_PIO1_2,  IOCON_PIO1_3};

void set_func(std::uint32_t reg, std::uint32_t func) {
  mmio_set_bits(reg, FUNC_MASK, FUNC_SHIFT, func);
}

}  // namespace

void ioconfig_gpio_enable(std::uint32_t reg) {
  std::uint32_t func = FUNC_GPIO;
  for (const std::uint32_t r : gpio_on_func1) {
    if (r == reg) func = FUNC_GPIO_ALT;
  }
  set_func(reg, func);
}

void ioconfig_spi_en() {
  set_func(IOCON_PIO0_8, FUNC_SSP_DATA);
  set_func(IOCON_PIO0_9, FUNC_SSP_DATA);
  set_func(IOCON_PIO0_10, FUNC_SSP_SCK);
  mmio_write(IOCON_SCKLOC, SCKLOC_PIO0_10);
  // The SSP0 slave select stays unconfigured: the LCD driver drives its CS as a GPIO pin.
}

void ioconfig_i2c_en() {
  set_func(IOCON_PIO0_4, FUNC_I2C);
  set_func(IOCON_PIO0_5, FUNC_I2C);
}
