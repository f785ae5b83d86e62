#pragma once
// One character on the UART's TXD or RXD line: its shape from LCR (UM10375 §12.6.7, Table 202:
// a start bit, 5 to 8 data bits LSB first, an optional parity bit, 1, 1.5 or 2 stop bits) and its
// timing from the divisors (§12.6.15, Eq. 3: a bit lasts 16 × DL × (1 + DIVADDVAL / MULVAL)
// cycles of UART_PCLK). The bus log keeps each character as a record; the trace, the VCD (TXD and
// RXD, one edge per level change) and the live page show it through the format below.
//
// Bit edges fall on UART_PCLK edges: edge h (counted in half bits from the start bit's falling
// edge) is floor(h × 16 × DL × (MULVAL + DIVADDVAL) / (2 × MULVAL)) PCLK cycles after it, so a
// long run of characters does not drift from the rate the registers give.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/sim-time.h"
#include "models/record-format.h"

namespace velmo::sim {

// The 16× clock as the divisors make it.
struct UartBitClock {
  std::uint32_t sixteenths = 16;  // 16 × DL × (MULVAL + DIVADDVAL): PCLK cycles per bit × MULVAL
  std::uint32_t mulval = 1;
  Ticks pclk = 1;  // ticks per UART_PCLK cycle

  // Ticks from the start edge to half bit `half_bits`.
  Ticks at_half_bits(std::uint32_t half_bits) const {
    return static_cast<Ticks>(std::uint64_t{half_bits} * sixteenths / (2u * mulval)) * pclk;
  }
  double baud() const {
    return static_cast<double>(kTicksPerSecond) * mulval /
           (static_cast<double>(sixteenths) * static_cast<double>(pclk));
  }
  bool operator==(const UartBitClock&) const = default;
};

// LCR's character format bits (6:0 less the break bit).
struct UartCharacterFormat {
  std::uint32_t lcr = 0x03;  // 8 data bits, 1 stop bit, no parity

  std::uint32_t data_bits() const { return 5 + (lcr & 3u); }
  bool parity() const { return (lcr & 0x08u) != 0; }
  // Stop bits in half bits: 1, or 2 (1.5 with 5 data bits) when SBS is set.
  std::uint32_t stop_half_bits() const {
    if ((lcr & 0x04u) == 0) return 2;
    return data_bits() == 5 ? 3 : 4;
  }
  std::uint32_t half_bits() const {
    return 2 * (1 + data_bits() + (parity() ? 1 : 0)) + stop_half_bits();
  }
  // The parity bit sent with `value` (PS, LCR bits 5:4: odd, even, forced 1, forced 0).
  bool parity_bit(std::uint8_t value) const;
  // "8N1", "7E2", "5O1.5".
  std::string name() const;
};

struct UartCharacter {
  Ticks begin = 0;  // the start bit's falling edge
  std::uint8_t value = 0;
  bool received = false;  // on RXD (true) or TXD
  UartCharacterFormat format;
  UartBitClock clock;

  Ticks end() const { return begin + clock.at_half_bits(format.half_bits()); }
  // The line's level in bit `bit` (0 the start bit, then the data bits, the parity bit and the
  // stop bits).
  bool level(std::uint32_t bit) const;
  LogRecord record() const;
  static UartCharacter from(const LogRecord& record);
};

// The bus log's "uart" channel.
std::shared_ptr<const RecordFormat> uart_record_format();

// The bytes the channel shows sent on TXD whose last stop bit had ended by `until`, in order:
// what a terminal on the line received.
std::vector<std::uint8_t> uart_bytes_sent(const std::vector<LogRecord>& records, Ticks until);

// What a terminal following the line has received since it last looked: the TXD bytes of the
// channel whose stop bit has ended, each once. A new boot's log starts it again (restart()).
class UartSentReader {
 public:
  // `records`: the log's "uart" channel (empty when the channel is not declared yet).
  std::vector<std::uint8_t> take(const std::vector<LogRecord>& records, Ticks now);
  void restart() { seen_ = 0; }

 private:
  std::size_t seen_ = 0;  // records looked at: all before it are received or delivered
};

}  // namespace velmo::sim
