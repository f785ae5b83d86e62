/*
 * Logs the SPI calls and gives fixed answers: each exchange returns 0xFF, and spi_init returns the
 * requested rate.
 */
#include "fake-spi.h"

#include "bus/spi.h"
#include "call-log.h"

using velmo::test::log_call;

std::uint32_t spi_init(std::uint32_t khz, std::uint8_t cpol, std::uint8_t cpha) {
  log_call("spi_init(%u, %u, %u)", khz, cpol, cpha);
  return khz;
}
std::uint8_t spi_tx_rx(std::uint8_t byte) {
  log_call("spi_tx_rx(0x%02X)", byte);
  return 0xFF;
}
std::uint32_t spi_get_config() {
  log_call("spi_get_config()");
  // The same word comes back whatever spi_set_config was given.
  return velmo::test::FAKE_SPI_CONFIG;
}
void spi_set_config(std::uint32_t config) { log_call("spi_set_config(0x%08X)", config); }
