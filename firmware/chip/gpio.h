#pragma once
#include <cstdint>

// Pin code: port number in bits 7-4, pin number in bits 3-0 (P3_0 = 0x30, P1_10 = 0x1A).
void gpio_init();
void gpio_enable_pin(int pin);
// Writes the level (non-zero: high), then makes the pin an output.
void gpio_set_pin(int pin, std::uint8_t value);
void gpio_direction_output(int pin, std::uint8_t value);
