#pragma once
// Everything that crossed a wire, in simulated time: pin changes, I2C conditions and bytes, SPI
// frames and what the LCD controller made of each byte. The models append; the views (trace,
// VCD, system tests) read. Times are exact, so waveforms can be drawn bit by bit from it.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/sim-time.h"

namespace velmo::sim {

// Pin code as the firmware uses it: port in bits 7-4, pin in bits 3-0.
using PinCode = std::uint8_t;

struct PinChange {
  Ticks time;
  PinCode pin;
  bool level;  // the level on the wire (an input reads the pull-up: high)
};

// The shape of each step on SCL and SDA (and so its length) is given in models/i2c-controller.h.
struct I2cEvent {
  enum class Kind : std::uint8_t { Start, RepeatedStart, Byte, Stop };
  Kind kind;
  Ticks begin;              // first edge of the condition or of the byte's first bit
  Ticks end;                // the step is complete (SI set): the ninth clock for a byte
  std::uint8_t value = 0;   // the byte on the wire
  bool from_master = true;  // the master sent it (address or data) or received it
  bool acked = false;       // ACK (SDA low) in the ninth clock
  // SCL high and low times in effect, in ticks (SCLH and SCLL times the peripheral clock's
  // period: equal to the register values at 72 MHz).
  std::uint32_t scl_high = 0;
  std::uint32_t scl_low = 0;
};

// The times first and the bytes and flags after them: 32 bytes, a boot logs some 18 000.
struct SpiFrame {
  Ticks begin;     // first clock edge
  Ticks end;       // last bit shifted out; BSY clears
  Ticks bit_time;  // ticks per bit: CPSR × (SCR + 1)
  std::uint8_t mosi;
  std::uint8_t miso;
  bool cpol;
  bool cpha;
};
static_assert(sizeof(SpiFrame) == 32);

struct LcdByte {
  Ticks time;
  std::uint8_t value;
  bool data;  // A0 high when the byte was latched: display data; low: a command
};

struct BusLog {
  std::vector<PinChange> pins;
  std::vector<I2cEvent> i2c;
  std::vector<SpiFrame> spi;
  std::vector<LcdByte> lcd;
  // How far each log has come: a snapshot keeps these, a restore cuts the logs back to them.
  struct Positions {
    std::size_t pins = 0, i2c = 0, spi = 0, lcd = 0;
  };
  Positions positions() const { return {pins.size(), i2c.size(), spi.size(), lcd.size()}; }
  void truncate(const Positions& p) {
    pins.resize(std::min(pins.size(), p.pins));
    i2c.resize(std::min(i2c.size(), p.i2c));
    spi.resize(std::min(spi.size(), p.spi));
    lcd.resize(std::min(lcd.size(), p.lcd));
  }
  void clear() {
    pins.clear();
    i2c.clear();
    spi.clear();
    lcd.clear();
  }
};

}  // namespace velmo::sim
