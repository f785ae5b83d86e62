#pragma once
// Everything that crossed a wire, in simulated time: pin changes, I2C conditions and bytes, SPI
// frames and what the LCD controller made of each byte, and the entries of any channel a further
// device declares (records). The models append; the views (trace, VCD, live page, system tests)
// read, each through the channels of board/bus-channels.h. Times are exact, so waveforms can be
// drawn bit by bit from it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim-time.h"
#include "models/record-format.h"

namespace velmo::sim {

// Pin code as the firmware uses it: port in bits 7-4, pin in bits 3-0.
using PinCode = std::uint8_t;
constexpr PinCode pin_code(int port, int pin) { return static_cast<PinCode>(port << 4 | pin); }
constexpr int pin_port(PinCode code) { return code >> 4; }
constexpr int pin_number(PinCode code) { return code & 0xF; }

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

// A declared channel's entries and the format that shows them.
struct RecordLog {
  std::shared_ptr<const RecordFormat> format;
  std::vector<LogRecord> entries;
};

struct BusLog {
  std::vector<PinChange> pins;
  std::vector<I2cEvent> i2c;
  std::vector<SpiFrame> spi;
  std::vector<LcdByte> lcd;
  // The channels further devices declared, by name. A map's nodes stay where they are, so a
  // model may keep a reference to its entries.
  std::map<std::string, RecordLog, std::less<>> records;

  // The entries of the channel `format` names, declared here with that format if it is not yet.
  // Throws std::invalid_argument for an empty name or one the log's own channels or the trace's
  // sources already use.
  std::vector<LogRecord>& declare(std::shared_ptr<const RecordFormat> format) {
    static constexpr std::string_view kTaken[] = {"pins", "gpio", "i2c", "spi", "lcd", "irq"};
    const std::string_view name = format->name();
    if (name.empty() || std::ranges::find(kTaken, name) != std::end(kTaken)) {
      throw std::invalid_argument("a bus log channel cannot be named \"" + std::string(name) +
                                  "\"");
    }
    RecordLog& log = records[std::string(format->name())];
    if (!log.format) log.format = std::move(format);
    return log.entries;
  }

  // How far each log has come: a snapshot keeps these, a restore cuts the logs back to them.
  struct Positions {
    std::size_t pins = 0, i2c = 0, spi = 0, lcd = 0;
    std::map<std::string, std::size_t, std::less<>> records;
    // True when some log here has come further than in `now`.
    bool ahead_of(const Positions& now) const {
      if (pins > now.pins || i2c > now.i2c || spi > now.spi || lcd > now.lcd) return true;
      return std::ranges::any_of(records, [&now](const auto& entry) {
        const auto found = now.records.find(entry.first);
        return entry.second > (found == now.records.end() ? 0 : found->second);
      });
    }
  };
  Positions positions() const {
    Positions p{pins.size(), i2c.size(), spi.size(), lcd.size(), {}};
    for (const auto& [name, log] : records) p.records[name] = log.entries.size();
    return p;
  }
  void truncate(const Positions& p) {
    pins.resize(std::min(pins.size(), p.pins));
    i2c.resize(std::min(i2c.size(), p.i2c));
    spi.resize(std::min(spi.size(), p.spi));
    lcd.resize(std::min(lcd.size(), p.lcd));
    for (auto& [name, log] : records) {
      const auto found = p.records.find(name);
      log.entries.resize(
          std::min(log.entries.size(), found == p.records.end() ? 0 : found->second));
    }
  }
  // Every entry goes; the declared channels stay declared.
  void clear() {
    pins.clear();
    i2c.clear();
    spi.clear();
    lcd.clear();
    for (auto& [name, log] : records) log.entries.clear();
  }
  // Entries in all the logs together.
  std::size_t size() const {
    std::size_t n = pins.size() + i2c.size() + spi.size() + lcd.size();
    for (const auto& [name, log] : records) n += log.entries.size();
    return n;
  }
};

}  // namespace velmo::sim
