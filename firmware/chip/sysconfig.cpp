// System-control operations of the bus drivers: block clocks, the SSP0 clock divider and
// peripheral resets. Bits are passed as bit numbers; 32 or more selects no bit.
#include "chip/sysconfig.h"

#include <cstdint>

#include "chip/mmio.h"

namespace {

constexpr std::uint32_t PRESETCTRL = 0x40048004;  // a bit at 0 holds its block in reset
constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080;
constexpr std::uint32_t SSP0CLKDIV = 0x40048094;

}  // namespace

void sysconfig_clk_en(std::uint8_t bit) { mmio_set_bit(SYSAHBCLKCTRL, bit, 1); }

void sysconfig_spi_clk_div(std::uint32_t divider) { mmio_write(SSP0CLKDIV, divider); }

// Into reset and straight out again: the block needs no hold time.
void sysconfig_peripheral_reset(std::uint8_t bit) {
  mmio_set_bit(PRESETCTRL, bit, 0);
  mmio_set_bit(PRESETCTRL, bit, 1);
}
