#pragma once
// How the chip's bus channels look: the trace's text of an I2C step, the pairing of SPI frames
// with the LCD controller's bytes, and the waveforms of I2C and SPI drawn bit by bit (the shapes
// are given in views/vcd.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/bus-log.h"
#include "models/record-format.h"

namespace velmo::sim {

std::string hex_byte(std::uint8_t value);  // "0x0A"

// "START", "RESTART", "STOP", or "0xA0 ACK" ("... read" when the master received it).
std::string i2c_trace_text(const I2cEvent& event);

// For each SPI frame, the LCD byte the controller latched within it (index into log.lcd), or
// kNoByte: both logs in time order, each byte taken by one frame at most.
inline constexpr std::size_t kNoByte = static_cast<std::size_t>(-1);
std::vector<std::size_t> lcd_bytes_of_frames(const BusLog& log);

// The wires of the I2C drawing: SCL, SDA.
inline constexpr int kWireScl = 0;
inline constexpr int kWireSda = 1;
void draw_i2c(const I2cEvent& event, Waveform& pen);
// The wires of the SPI drawing: SCK, MOSI, MISO.
inline constexpr int kWireSck = 0;
inline constexpr int kWireMosi = 1;
inline constexpr int kWireMiso = 2;
void draw_spi(const SpiFrame& frame, Waveform& pen);

}  // namespace velmo::sim
