#pragma once
#include <cstdint>

// Sets the FUNC field of the IOCON pin register at `reg` to the pin's GPIO function.
void ioconfig_gpio_enable(std::uint32_t reg);
// SSP0 on P0_8 (MISO), P0_9 (MOSI), P0_10 (SCK).
void ioconfig_spi_en();
// I2C on P0_4 (SCL), P0_5 (SDA).
void ioconfig_i2c_en();
