#pragma once
#include <cstdint>

std::uint32_t i2c_init(std::uint32_t khz);
// Puts a START (or a repeated START) on the bus. Returns 0 once the status shows it, 1 when it
// gave up after I2C_START_POLLS status reads (a bus held low): the START request has then been
// withdrawn and the transfer abandoned, and the caller must not send, receive or stop.
inline constexpr std::uint32_t I2C_START_POLLS = 100000;
std::uint8_t i2c_start();
// Returns 0 when the byte was acknowledged, 1 otherwise.
std::uint8_t i2c_write(std::uint8_t byte);
std::uint8_t i2c_read(std::uint8_t ack);
void i2c_stop();
// Bus configuration word: the SCL count, equal high and low times.
std::uint16_t i2c_get_config();
void i2c_set_config(std::uint16_t config);
