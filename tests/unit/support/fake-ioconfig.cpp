// Fake of chip/ioconfig: records the calls.
#include "call-log.h"
#include "chip/ioconfig.h"

using velmo::test::log_call;

void ioconfig_gpio_enable(std::uint32_t reg) { log_call("ioconfig_gpio_enable(0x%08X)", reg); }
void ioconfig_spi_en() { log_call("ioconfig_spi_en()"); }
void ioconfig_i2c_en() { log_call("ioconfig_i2c_en()"); }
