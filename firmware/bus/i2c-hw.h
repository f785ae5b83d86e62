#pragma once
#include <cstdint>

std::uint32_t i2c_init(std::uint32_t khz);
// Puts a START (or a repeated START) on the bus; gives up after this many status reads.
inline constexpr std::uint32_t I2C_START_POLLS = 100000;
void i2c_start();
// Returns 0 when the byte was acknowledged, 1 otherwise.
std::uint8_t i2c_write(std::uint8_t byte);
std::uint8_t i2c_read(std::uint8_t ack);
void i2c_stop();
// Bus configuration word: the SCL count, equal high and low times.
std::uint16_t i2c_get_config();
void i2c_set_config(std::uint16_t config);
