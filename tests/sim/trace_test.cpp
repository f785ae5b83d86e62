/*
 * Checks the text view of a simulated bus log: entries kept in separate logs are merged into one
 * list sorted by time, and each becomes a line with time, source and event. The tests fill a
 * BusLog by hand and compare exact output, so they pin the format as well as the order. A filter
 * parsed from a comma-separated list picks the sources shown; exceptions are passed in beside the
 * log, and device channels such as the UART's are declared in it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "board/bus-channels.h"
#include "board/wiring.h"
#include "models/uart-line.h"
#include "views/trace.h"

namespace velmo::sim {
namespace {

using Kind = I2cEvent::Kind;

TEST(Trace, MergesTheLogsInTimeOrderInTheDocumentedFormat) {
  BusLog log;
  // Logged out of order across the four logs, with ties at tick 72'000.
  log.i2c = {{Kind::Start, 72'000, 72'360},
             {Kind::Byte, 72'360, 78'840, 0xA0, true, true, 360, 360},
             {Kind::Byte, 80'000, 86'480, 0x2A, false, false, 360, 360},
             {Kind::RepeatedStart, 90'000, 90'720},
             {Kind::Stop, 100'000, 100'720}};
  // A pin number carries the port in its high digit, so 0x27 prints as P2_7, while the board's
  // wired pins print by name. The levels set here also give the cs and a0 values on the spi lines.
  log.pins = {{1, kPinLcdA0, false},
              {50, kPinLcdCs, false},
              {72'000, kPinLed, false},
              {6'000, kPinLcdCs, true},
              {6'100, 0x27, true}};
  // Each transfer lasts eight bits of 720 ticks: 5'860 - 100 = 5'760. The second begins after CS
  // went high at 6'000 and has no lcd entry at its end, so it prints as ignored.
  log.spi = {{.begin = 100,
              .end = 5'860,
              .bit_time = 720,
              .mosi = 0xAF,
              .miso = 0xFF,
              .cpol = true,
              .cpha = true},
             {.begin = 7'000,
              .end = 12'760,
              .bit_time = 720,
              .mosi = 0x3C,
              .miso = 0xFF,
              .cpol = true,
              .cpha = true}};
  // The first entry falls on the end of the first transfer and is folded into that spi line as
  // cmd. The second matches no transfer and gets its own lcd line, its time wider than the usual
  // column: 10^12 / 72'000 = 13888888.888889 ms.
  log.lcd = {{5'860, 0xAF, false}, {1'000'000'000'000, 0x01, true}};
  EXPECT_EQ(format_trace(log),
            "    0.000014 ms  gpio  LCD_A0 0\n"
            "    0.000694 ms  gpio  LCD_CS 0\n"
            "    0.001389 ms  spi   0xAF cs=0 a0=0 cmd\n"
            "    0.083333 ms  gpio  LCD_CS 1\n"
            "    0.084722 ms  gpio  P2_7 1\n"
            "    0.097222 ms  spi   0x3C cs=1 a0=0 ignored\n"
            "    1.000000 ms  gpio  LED 0\n"
            "    1.000000 ms  i2c   START\n"
            "    1.005000 ms  i2c   0xA0 ACK\n"
            "    1.111111 ms  i2c   0x2A NACK read\n"
            "    1.250000 ms  i2c   RESTART\n"
            "    1.388889 ms  i2c   STOP\n"
            "13888888.888889 ms  lcd   0x01 data\n");
}

TEST(Trace, LinesCarryTimeSourceAndEventForReaders) {
  BusLog log;
  log.spi = {{.begin = 720,
              .end = 6'480,
              .bit_time = 720,
              .mosi = 0x40,
              .miso = 0x00,
              .cpol = true,
              .cpha = true}};
  // With no pin changes logged, cs and a0 both read as 1. The byte still prints as data, not
  // ignored, because the lcd log has an entry at the transfer's end.
  log.lcd = {{6'480, 0x40, true}};
  const std::vector<TraceLine> lines = trace_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].time, 720u);
  EXPECT_EQ(lines[0].source, "spi");
  EXPECT_EQ(lines[0].event, "0x40 cs=1 a0=1 data");
}

TEST(Trace, AFilterShowsTheSourcesNamedAndExceptionsComeAsIrq) {
  const struct {
    const char* text;
    bool valid;
    const char* shown;  // the sources shown, in kSources order
  } cases[] = {
      {"", true, "gpio i2c spi lcd irq"},
      {"all", true, "gpio i2c spi lcd irq"},
      {"i2c", true, "i2c"},
      {"irq,gpio", true, "gpio irq"},
      {"i2c,i2c", false, ""},
      {"usb", false, ""},
      {"i2c,", false, ""},
      {"I2C", false, ""},
      {" i2c", false, ""},
  };
  for (const auto& c : cases) {
    const auto filter = TraceFilter::parse(c.text);
    ASSERT_EQ(filter.has_value(), c.valid) << c.text;
    if (!filter) continue;
    std::string shown;
    // Walking kSources makes the result independent of the order typed: "irq,gpio" gives "gpio
    // irq".
    for (std::string_view source : TraceFilter::kSources) {
      if (filter->shows(source)) shown += (shown.empty() ? "" : " ") + std::string(source);
    }
    EXPECT_EQ(shown, c.shown) << c.text;
  }
  BusLog log;
  log.i2c = {{Kind::Start, 72'000, 72'360}};
  const std::vector<ExceptionEvent> exceptions = {{72'000, 15, true}, {80'000, 15, false}};
  // At the shared tick 72'000 the i2c line comes before the irq line, although the filter names
  // irq first.
  EXPECT_EQ(format_trace(log, exceptions, *TraceFilter::parse("irq,i2c")),
            "    1.000000 ms  i2c   START\n"
            "    1.000000 ms  irq   entry of exception 15 (SysTick)\n"
            "    1.111111 ms  irq   return from exception 15 (SysTick)\n");
  EXPECT_EQ(format_trace(log, exceptions, *TraceFilter::parse("irq")).find("i2c"),
            std::string::npos);
}

// The board's devices list their channels, and the filter takes each as a source with no list
// of its own: the UART's and the counter/timers' today, any further device's when it lists one.
TEST(Trace, AFilterTakesTheChannelsTheBoardsDevicesDeclare) {
  const std::vector<std::string> channels = device_channel_names();
  EXPECT_NE(std::ranges::find(channels, "uart"), channels.end());
  EXPECT_NE(std::ranges::find(channels, "timer"), channels.end());
  EXPECT_NE(std::ranges::find(channels, "adc"), channels.end());
  const std::string known = TraceFilter::known_sources();
  EXPECT_TRUE(known.starts_with("gpio, i2c, spi, lcd, irq, ")) << known;
  EXPECT_NE(known.find(", uart"), std::string::npos) << known;
  EXPECT_NE(known.find(", timer"), std::string::npos) << known;

  // Each case passes its own channel list, so acceptance depends on that list: "usb" fails with
  // the board's channels and passes once it is given.
  const struct {
    const char* text;
    std::vector<std::string> channels;
    bool valid;
    const char* shown;  // of gpio, irq, uart, usb
  } cases[] = {
      {"uart", channels, true, "uart"},       {"irq,uart", channels, true, "irq uart"},
      {"timer,gpio", channels, true, "gpio"}, {"uart,uart", channels, false, ""},
      {"uart,", channels, false, ""},         {"usb", channels, false, ""},
      {"usb,irq", {"usb"}, true, "irq usb"},  // a channel a further device would list
      {"uart", {"usb"}, false, ""},           // only the channels given
      {"", {}, true, "gpio irq uart usb"},
  };
  for (const auto& c : cases) {
    const auto filter = TraceFilter::parse(c.text, c.channels);
    ASSERT_EQ(filter.has_value(), c.valid) << c.text;
    if (!filter) continue;
    std::string shown;
    // Only these four names are probed, which is why "timer,gpio" is valid yet shows just gpio.
    for (const char* source : {"gpio", "irq", "uart", "usb"}) {
      if (filter->shows(source)) shown += (shown.empty() ? "" : " ") + std::string(source);
    }
    EXPECT_EQ(shown, c.shown) << c.text;
  }

  BusLog log;
  log.pins = {{100, kPinLed, true}};
  // A bit is 16 * 4 * 13 / 8 = 104 PCLK cycles of 6 ticks, or 624 ticks, which is 115385 baud at
  // 72'000 ticks per ms. Ten bits take 6'240 ticks, so the character ends at 78'240, or 1.086667
  // ms.
  const UartCharacter sent{.begin = 72'000,
                           .value = 0x41,
                           .received = false,
                           .format = {},
                           .clock = {.sixteenths = 16 * 4 * 13, .mulval = 8, .pclk = 6}};
  log.declare(uart_record_format()).push_back(sent.record());
  // Parsing without a channel list accepts uart here, and the pin change at tick 100 must stay out
  // of the output.
  EXPECT_EQ(format_trace(log, {}, *TraceFilter::parse("uart")),
            "    1.000000 ms  uart  tx 0x41 8N1 115385 baud, until 1.086667 ms\n");
}

}  // namespace
}  // namespace velmo::sim
