// Fake of chip/sysconfig: records the calls.
#include "call-log.h"
#include "chip/sysconfig.h"

using velmo::test::log_call;

// No clock or reset state is kept; a test sees these calls only through the log.
void sysconfig_clk_en(std::uint8_t bit) { log_call("sysconfig_clk_en(%u)", bit); }
void sysconfig_spi_clk_div(std::uint32_t divider) {
  log_call("sysconfig_spi_clk_div(%u)", divider);
}
void sysconfig_peripheral_reset(std::uint8_t bit) {
  log_call("sysconfig_peripheral_reset(%u)", bit);
}
