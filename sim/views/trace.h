#pragma once
// The bus log as text, one line per event, merged in simulated time:
//
//     1.234567 ms  gpio  LCD_CS 0
//     2.000000 ms  i2c   START
//     2.005000 ms  i2c   0xA0 ACK
//     4.110000 ms  i2c   0x05 NACK read
//     4.200000 ms  i2c   RESTART
//     6.310000 ms  i2c   STOP
//    21.000000 ms  spi   0xAF cs=0 a0=0 cmd
//    21.100000 ms  spi   0x3C cs=1 a0=1 ignored
//
// The time is in milliseconds with six decimals (1 ns, rounded like the VCD), right-aligned in 12
// columns, then "ms", two spaces, the source padded to 5 columns and a space, and the event:
//  - gpio: the pin's board name (pin_name) and its new level, 0 or 1;
//  - i2c: START, RESTART (a repeated START), STOP, or a byte as 0xHH with ACK or NACK as seen in
//    its ninth clock, followed by "read" when the master received it;
//  - spi: the byte on MOSI as 0xHH, the levels of LCD_CS and LCD_A0 at its first clock edge, and
//    what the LCD controller made of it: cmd, data, or ignored when it did not take the byte;
//  - lcd: a byte that the controller took with no SPI frame logged around it, "0xHH cmd" or
//    "0xHH data";
//  - irq: "entry of exception 15 (SysTick)" when the core takes an exception (the time its
//    stacking starts), "return from exception 15 (SysTick)" when the handler returns.
//  - a channel a device declared in the log (BusLog::declare): its name as the source and the text
//    its RecordFormat gives.
// Events at the same tick keep the order gpio, i2c, spi, lcd, the declared channels by name, irq.
// The bus events carry the time of their first edge.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/bus-channels.h"
#include "core/machine.h"
#include "models/bus-log.h"

namespace velmo::sim {

// The sources a trace shows: the trace's own (kSources) and the channels the board's devices
// declare (board/bus-channels.h's device_channel_names()), so that a new device's channel is a
// source as soon as its device lists it.
class TraceFilter {
 public:
  static constexpr std::string_view kSources[] = {"gpio", "i2c", "spi", "lcd", "irq"};
  // Every source, a declared channel's too.
  static TraceFilter all() { return TraceFilter({}, true); }
  // "i2c,uart": the sources named, comma-separated, each once at most, from kSources and
  // `channels`; "all" or "" for all of them. nullopt for anything else.
  static std::optional<TraceFilter> parse(std::string_view text,
                                          const std::vector<std::string>& channels);
  // The same with the board's devices' channels.
  static std::optional<TraceFilter> parse(std::string_view text);
  // kSources, then the board's devices' channels: "gpio, i2c, spi, lcd, irq, uart, timer".
  static std::string known_sources();
  bool shows(std::string_view source) const;

 private:
  TraceFilter(std::vector<std::string> shown, bool all) : shown_(std::move(shown)), all_(all) {}
  std::vector<std::string> shown_;
  bool all_;
};

std::vector<TraceLine> trace_lines(const BusLog& log,
                                   const std::vector<ExceptionEvent>& exceptions = {});

// One line as shown above, without the newline.
std::string format_trace_line(const TraceLine& line);

// All lines, each ended by a newline.
std::string format_trace(const BusLog& log);
// The lines of the sources `filter` shows, each ended by a newline.
std::string format_trace(const BusLog& log, const std::vector<ExceptionEvent>& exceptions,
                         const TraceFilter& filter);

}  // namespace velmo::sim
