#pragma once
#include <cstdint>

// Switches one block's clock on: SYSAHBCLKCTRL bit `bit`.
void sysconfig_clk_en(std::uint8_t bit);
// SSP0 clock divider (SSP0CLKDIV).
void sysconfig_spi_clk_div(std::uint32_t divider);
// Puts a block into reset and releases it at once: PRESETCTRL bit `bit` to 0, then to 1.
void sysconfig_peripheral_reset(std::uint8_t bit);
