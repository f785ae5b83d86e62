/*
 * Merges the separate logs of the bus, the pins and the exceptions into one list of text lines in
 * time order. Each log is turned into lines in its own pass; the SPI pass also pairs frames with
 * the bytes that the LCD controller latched and looks up the pin levels at the start of each
 * frame. A stable sort then interleaves the passes, and the filter picks sources only when the
 * finished lines are formatted.
 */
#include "views/trace.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <utility>

#include "board/wiring.h"
#include "views/vcd.h"

namespace velmo::sim {
namespace {

std::string hex_byte(std::uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

std::string i2c_event(const I2cEvent& e) {
  switch (e.kind) {
    case I2cEvent::Kind::Start:
      return "START";
    case I2cEvent::Kind::RepeatedStart:
      return "RESTART";
    case I2cEvent::Kind::Stop:
      return "STOP";
    case I2cEvent::Kind::Byte:
      break;
  }
  return hex_byte(e.value) + (e.acked ? " ACK" : " NACK") + (e.from_master ? "" : " read");
}

// The levels of the pins at successive times, swept forward through the time-ordered pin log. Every
// pin reads high until it is driven.
class PinSweep {
 public:
  explicit PinSweep(std::vector<PinChange> pins) : pins_(std::move(pins)) {
    // Stable, because of two changes of one pin at the same tick the later logged one must win.
    std::stable_sort(pins_.begin(), pins_.end(),
                     [](const PinChange& a, const PinChange& b) { return a.time < b.time; });
    level_.fill(true);
  }
  // t must not go back between calls.
  void advance_to(Ticks t) {
    // Changes at t itself count: a chip select that falls on the tick where a frame begins already
    // reads low.
    for (; next_ < pins_.size() && pins_[next_].time <= t; ++next_) {
      level_[pins_[next_].pin] = pins_[next_].level;
    }
  }
  bool level(PinCode pin) const { return level_[pin]; }

 private:
  std::vector<PinChange> pins_;
  std::size_t next_ = 0;
  std::array<bool, 256> level_{};
};

}  // namespace

std::optional<TraceFilter> TraceFilter::parse(std::string_view text) {
  if (text.empty() || text == "all") return all();
  unsigned mask = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a further comma this is the rest of the text. A trailing comma, as in "i2c,", leaves
    // an empty name, which matches no source and is rejected.
    const std::string_view name = text.substr(0, comma);
    const auto* found = std::find(std::begin(kSources), std::end(kSources), name);
    if (found == std::end(kSources)) return std::nullopt;
    // The bit is the position in kSources: "i2c,spi" gives 2 | 4 = 6.
    const unsigned bit = 1u << (found - std::begin(kSources));
    if ((mask & bit) != 0) return std::nullopt;
    mask |= bit;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return TraceFilter(mask);
}

bool TraceFilter::shows(std::string_view source) const {
  const auto* found = std::find(std::begin(kSources), std::end(kSources), source);
  // An unknown source is not shown, whatever the mask.
  return found != std::end(kSources) && (mask_ & (1u << (found - std::begin(kSources)))) != 0;
}

std::vector<TraceLine> trace_lines(const BusLog& log,
                                   const std::vector<ExceptionEvent>& exceptions) {
  std::vector<TraceLine> lines;
  for (const PinChange& p : log.pins) {
    lines.push_back({p.time, "gpio", pin_name(p.pin) + (p.level ? " 1" : " 0")});
  }
  for (const I2cEvent& e : log.i2c) lines.push_back({e.begin, "i2c", i2c_event(e)});

  // Pair each frame with the controller's byte latched within it; both logs are in time order.
  PinSweep pins(log.pins);
  std::vector<bool> lcd_used(log.lcd.size(), false);
  std::size_t next_lcd = 0;
  for (const SpiFrame& f : log.spi) {
    while (next_lcd < log.lcd.size() && log.lcd[next_lcd].time < f.begin) ++next_lcd;
    std::string taken = "ignored";
    // A byte latched exactly at the frame's end still counts as its own.
    if (next_lcd < log.lcd.size() && log.lcd[next_lcd].time <= f.end) {
      taken = log.lcd[next_lcd].data ? "data" : "cmd";
      // Each latched byte serves one frame only. A second one within the same frame is left for
      // the next frame to match or skip.
      lcd_used[next_lcd++] = true;
    }
    // Relies on the frames being in time order, since the sweep cannot go back.
    pins.advance_to(f.begin);
    lines.push_back({f.begin, "spi",
                     hex_byte(f.mosi) + " cs=" + (pins.level(kPinLcdCs) ? "1" : "0") +
                         " a0=" + (pins.level(kPinLcdA0) ? "1" : "0") + " " + taken});
  }
  for (std::size_t i = 0; i < log.lcd.size(); ++i) {
    if (lcd_used[i]) continue;
    lines.push_back({log.lcd[i].time, "lcd",
                     hex_byte(log.lcd[i].value) + (log.lcd[i].data ? " data" : " cmd")});
  }
  for (const ExceptionEvent& e : exceptions) {
    lines.push_back(
        {e.time, "irq", (e.entry ? "entry of " : "return from ") + exception_label(e.number)});
  }
  // Must be stable: events of the same tick keep the order in which the passes above added them.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TraceLine& a, const TraceLine& b) { return a.time < b.time; });
  return lines;
}

std::string format_trace_line(const TraceLine& line) {
  const std::uint64_t ns = ticks_to_ns(line.time);
  char text[48];
  // The fraction is padded with zeros: 2,005,000 ns is 2 and 5000, printed as 2.005000. The event
  // is appended outside the buffer, so its length has no limit here.
  std::snprintf(text, sizeof text, "%5llu.%06llu ms  %-6s",
                static_cast<unsigned long long>(ns / 1'000'000),
                static_cast<unsigned long long>(ns % 1'000'000), line.source.c_str());
  std::string out(text);
  return out + line.event;
}

std::string format_trace(const BusLog& log) { return format_trace(log, {}, TraceFilter::all()); }

std::string format_trace(const BusLog& log, const std::vector<ExceptionEvent>& exceptions,
                         const TraceFilter& filter) {
  std::string out;
  // Filtering after the merge keeps hidden sources in use: "spi" alone still shows cs, a0 and what
  // the controller took.
  for (const TraceLine& line : trace_lines(log, exceptions)) {
    if (filter.shows(line.source)) out += format_trace_line(line) + "\n";
  }
  return out;
}

}  // namespace velmo::sim
