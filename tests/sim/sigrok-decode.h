#pragma once
// Decoding a VCD of the board with sigrok-cli, and the same frames as the bus log has them, so that
// a test can compare what a logic analyser reads off the wires with what the simulator logged.

#include <cstdint>
#include <string>
#include <vector>

#include "models/bus-log.h"

namespace velmo::sim::test {

// One decoded step: I2C "S", "Sr", "P" or "0xA0 ACK" / "0x05 NACK"; SPI "0xAF". `ns` is the
// first sample of the annotation, in ns.
struct Frame {
  std::uint64_t ns;
  std::string text;
};

// Lines of sigrok-cli's output ("begin-end decoder-1: text"); throws when it fails. `downsample`
// above 1 trades time resolution for speed on long dumps.
std::vector<std::string> run_sigrok(const std::string& vcd_path, const std::string& decoders,
                                    const std::string& annotations, int downsample = 1);

std::vector<Frame> sigrok_i2c(const std::string& vcd_path, int downsample = 1);
std::vector<Frame> sigrok_spi_mosi(const std::string& vcd_path, int downsample = 1);
std::vector<Frame> sigrok_spi_miso(const std::string& vcd_path, int downsample = 1);
// The eeprom24xx operations ("Byte write (addr=00, 1 byte): 05", …), without times.
std::vector<std::string> sigrok_eeprom_ops(const std::string& vcd_path, int downsample = 1);

// The UART decoder's bytes on TXD or RXD at `baud` 8N1 ("0x41"), each at its first data bit.
std::vector<Frame> sigrok_uart(const std::string& vcd_path, bool rxd, unsigned baud);

std::vector<Frame> log_i2c(const BusLog& log);
// The bytes the uart channel logged on TXD or RXD, each at its first data bit.
std::vector<Frame> log_uart(const BusLog& log, bool rxd);
// Frames sent with LCD_CS low: the only ones that a decoder with an active-low CS reads.
std::vector<Frame> log_spi_mosi(const BusLog& log);
std::vector<Frame> log_spi_miso(const BusLog& log);

// "S 0xA0 ACK P …" for messages.
std::string texts(const std::vector<Frame>& frames);

}  // namespace velmo::sim::test
