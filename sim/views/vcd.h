#pragma once
// The board's wires as a logic analyser shows them: a Value Change Dump of LED, LCD_RESET, LCD_CS,
// LCD_A0, SCK, MOSI, MISO, SCL and SDA, readable by GTKWave, PulseView and sigrok-cli.
//
// The GPIO lines come from the pin changes. The bus lines are drawn bit by bit from the I2C events
// and SPI frames, at the bit rates those carry:
//  - I2C, with H = SCLH and L = SCLL (ticks of the 72 MHz peripheral clock, which is the tick):
//    START from idle: SDA falls at `begin`, SCL falls H later. A START while SCL is held low (a
//    repeated START): SDA is released at `begin`, SCL rises L later, SDA falls H after that and
//    SCL falls H after that. A byte: nine clocks of L low then H high from `begin`, each bit set
//    up in the middle of its low half, MSB first, the acknowledge (low = ACK) in the ninth. STOP:
//    SDA is pulled low in the middle of an SCL low half, SCL rises, SDA rises H later.
//  - SPI: bit i's leading clock edge at `begin` + i × bit_time, its trailing edge half a bit later,
//    SCK idling at CPOL. With CPHA = 1 the data change on the leading edge (sampled on the trailing
//    one); with CPHA = 0 half a bit before it (sampled on the leading one). MOSI and MISO MSB
//    first.
// Every line starts high (pull-ups, and GPIO inputs read high). Should the log hold two steps
// closer together than their waveforms need, the later one is drawn once the earlier is done.
//
// Time: the VCD unit is 1 ns. A tick is 1/72 µs, so tick t is written as round(t × 1000 / 72) ns;
// a whole number of 72 ticks is a whole number of ns, so every bit at 100 kHz (720 ticks, 10 µs)
// and every half and quarter bit lands exactly.

#include <string>

#include "models/bus-log.h"

namespace velmo::sim {

struct VcdOptions {
  Ticks end =
      0;  // the dump runs at least until here (the end of the run), and 1 µs past its last edge
};

// Exact conversion of a tick to the VCD's nanoseconds, rounded to nearest.
constexpr std::uint64_t ticks_to_ns(Ticks t) { return (t * 1000 + kTicksPerUs / 2) / kTicksPerUs; }

std::string to_vcd(const BusLog& log, const VcdOptions& options = {});

// Writes to_vcd() to a file; throws std::runtime_error with a one-line message on failure.
void write_vcd(const BusLog& log, const std::string& path, const VcdOptions& options = {});

}  // namespace velmo::sim
