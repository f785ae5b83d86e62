// Fake of chip/gpio: records the calls (pin codes in hex).
#include "call-log.h"
#include "chip/gpio.h"

using velmo::test::log_call;

void gpio_init() { log_call("gpio_init()"); }
void gpio_enable_pin(int pin) { log_call("gpio_enable_pin(0x%02X)", pin); }
void gpio_set_pin(int pin, std::uint8_t value) { log_call("gpio_set_pin(0x%02X, %u)", pin, value); }
void gpio_direction_output(int pin, std::uint8_t value) {
  log_call("gpio_direction_output(0x%02X, %u)", pin, value);
}
