/*
 * Gives the bus log's different lists one common interface, so that code which counts, copies,
 * trims, traces or draws them needs no case per list. A template reaches the four fixed lists
 * through member pointers, and a second class looks up a declared channel's records by the name in
 * its format. Neither holds a log: the caller passes one to each call, so a channel made from one
 * log can also read or fill another. The free functions at the end build the channel set from the
 * source log and run one operation over it into a fresh log. Matching of SPI frames to LCD bytes
 * is shared by two of the traces, which keeps a byte from showing twice.
 */
#include "board/bus-channels.h"

#include <algorithm>
#include <array>
#include <utility>

#include "board/board.h"
#include "board/bus-drawing.h"
#include "board/wiring.h"

namespace velmo::sim {
namespace {

// An entry of the bus log either spans a time (begin, end: a bus event, a frame) or stands at an
// instant (time: a pin change, a byte).
template <typename Entry>
concept SpanEntry = requires(Entry e) {
  e.begin;
  e.end;
};

// A channel whose entries are one of BusLog's lists.
template <typename Entry>
class ListChannel : public BusChannel {
 public:
  using List = std::vector<Entry> BusLog::*;
  using Position = std::size_t BusLog::Positions::*;
  // The two member pointers must name the same channel, one in the log and one in its positions.
  // The names are kept as views, so they must outlive the channel; the subclasses pass string
  // literals.
  ListChannel(std::string_view name, std::string_view source, List list, Position position)
      : name_(name), source_(source), list_(list), position_(position) {}

  std::string_view name() const override { return name_; }
  std::string_view source() const override { return source_; }
  std::size_t size(const BusLog& log) const override { return (log.*list_).size(); }
  std::size_t position(const BusLog::Positions& positions) const override {
    return positions.*position_;
  }
  Ticks time(const BusLog& log, std::size_t index) const override {
    return time_of((log.*list_)[index]);
  }
  std::vector<std::uint64_t> row(const BusLog& log, std::size_t index) const override {
    return row_of((log.*list_)[index]);
  }
  void copy(const BusLog& from, std::size_t first, std::size_t last, BusLog& to) const override {
    // The range must satisfy first <= last <= size, which is not checked here. `from` and `to`
    // must be different logs, since inserting a vector's own elements into itself through
    // iterators is undefined.
    const std::vector<Entry>& source = from.*list_;
    (to.*list_).insert((to.*list_).end(), source.begin() + static_cast<std::ptrdiff_t>(first),
                       source.begin() + static_cast<std::ptrdiff_t>(last));
  }
  // With 130 entries and a max of 100, the first 30 are erased and 30 is returned. Indexes into
  // the list and positions taken earlier are then too high by that number.
  std::size_t keep_newest(BusLog& log, std::size_t max) const override {
    std::vector<Entry>& entries = log.*list_;
    if (entries.size() <= max) return 0;
    const std::size_t cut = entries.size() - max;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(cut));
    return cut;
  }
  void window(const BusLog& from, Ticks begin, Ticks end, BusLog& to) const override {
    for (const Entry& e : from.*list_) {
      const Ticks t = time_of(e);
      // Both ends are inclusive, and a span counts by its begin alone: one that started before the
      // window is left out even if it reaches into it, while one that starts inside keeps an end
      // that may lie past the window.
      if (t >= begin && t <= end) (to.*list_).push_back(shifted(e, begin));
    }
  }

 protected:
  const std::vector<Entry>& entries(const BusLog& log) const { return log.*list_; }
  static Ticks time_of(const Entry& e) {
    // The choice has to be made at compile time, because the branch not taken names members this
    // entry type does not have.
    if constexpr (SpanEntry<Entry>) {
      return e.begin;
    } else {
      return e.time;
    }
  }
  // Works on its own copy, so the source log stays as it was. window() calls it only for entries
  // at or after `by`, so no time drops below zero.
  static Entry shifted(Entry e, Ticks by) {
    if constexpr (SpanEntry<Entry>) {
      e.begin -= by;
      e.end -= by;
    } else {
      e.time -= by;
    }
    return e;
  }
  // The order of the numbers is what the reader of the rows relies on; a subclass that reorders
  // them changes their meaning without any compile error.
  virtual std::vector<std::uint64_t> row_of(const Entry& e) const = 0;

 private:
  std::string_view name_;
  std::string_view source_;
  List list_;
  Position position_;
};

// The GPIO pins the VCD draws from the pin log; the bus pins are drawn from the bus events.
constexpr std::array<PinCode, 4> kGpioWires = {kPinLed, kPinLcdReset, kPinLcdCs, kPinLcdA0};

class PinChannel final : public ListChannel<PinChange> {
 public:
  PinChannel() : ListChannel("pins", "gpio", &BusLog::pins, &BusLog::Positions::pins) {}
  void trace(const BusLog& log, std::vector<TraceLine>& out) const override {
    for (const PinChange& p : entries(log)) {
      out.push_back({p.time, "gpio", pin_name(p.pin) + (p.level ? " 1" : " 0")});
    }
  }
  std::vector<std::string_view> wires() const override {
    // Same order as kGpioWires: draw() uses a pin's index there as its wire number, so LCD_CS is
    // wire 2 in both. Change the two together.
    return {"LED", "LCD_RESET", "LCD_CS", "LCD_A0"};
  }
  void draw(const BusLog& log, Waveform& pen) const override {
    for (const PinChange& p : entries(log)) {
      const auto* wire = std::find(kGpioWires.begin(), kGpioWires.end(), p.pin);
      if (wire != kGpioWires.end()) {
        pen.set(p.time, static_cast<int>(wire - kGpioWires.begin()), p.level);
      }
    }
  }
  void window(const BusLog& from, Ticks begin, Ticks end, BusLog& to) const override {
    // Each board pin's level at `begin` (every line starts high), drawn at the window's start.
    for (const BoardPin& pin : kBoardPins) {
      // Finds the last level set strictly before `begin`. A pin that fell at 40 and rose at 90 is
      // low for a window from 60, so a low is put at 0. The break relies on the pin log being in
      // time order.
      bool level = true;
      for (const PinChange& c : from.pins) {
        if (c.time >= begin) break;
        if (c.pin == pin.code) level = c.level;
      }
      // A high pin needs no entry, as lines start high anyway.
      if (!level) to.pins.push_back({0, pin.code, false});
    }
    // Must come after the starting levels: a change exactly at `begin` also lands on 0 and has to
    // follow them to win.
    ListChannel::window(from, begin, end, to);
  }

 protected:
  std::vector<std::uint64_t> row_of(const PinChange& p) const override {
    return {p.time, p.pin, p.level ? 1u : 0u};
  }
};

class I2cChannel final : public ListChannel<I2cEvent> {
 public:
  I2cChannel() : ListChannel("i2c", "i2c", &BusLog::i2c, &BusLog::Positions::i2c) {}
  void trace(const BusLog& log, std::vector<TraceLine>& out) const override {
    for (const I2cEvent& e : entries(log)) out.push_back({e.begin, "i2c", i2c_trace_text(e)});
  }
  std::vector<std::string_view> wires() const override { return {"SCL", "SDA"}; }
  void draw(const BusLog& log, Waveform& pen) const override {
    for (const I2cEvent& e : entries(log)) draw_i2c(e, pen);
  }

 protected:
  std::vector<std::uint64_t> row_of(const I2cEvent& e) const override {
    // Here the kind comes first and the time second, unlike the rows of the other channels. The
    // kind goes out as its enum value, so reordering the enum changes the rows.
    return {static_cast<std::uint64_t>(e.kind),
            e.begin,
            e.end,
            e.value,
            e.from_master ? 1u : 0u,
            e.acked ? 1u : 0u,
            e.scl_high,
            e.scl_low};
  }
};

// The levels of the pins at successive times, swept forward through the pin log (in time
// order). Every pin reads high until it is driven.
class PinSweep {
 public:
  explicit PinSweep(std::vector<PinChange> pins) : pins_(std::move(pins)) {
    // The sort is stable so that changes of one pin at the same tick keep their log order and the
    // last one stands.
    std::stable_sort(pins_.begin(), pins_.end(),
                     [](const PinChange& a, const PinChange& b) { return a.time < b.time; });
    level_.fill(true);
  }
  // t must not go back between calls.
  void advance_to(Ticks t) {
    // Changes at `t` itself are included, so a chip select that falls on a frame's first tick
    // already reads low. next_ only moves forward, which makes a whole trace a single pass over
    // the pins.
    for (; next_ < pins_.size() && pins_[next_].time <= t; ++next_) {
      level_[pins_[next_].pin] = pins_[next_].level;
    }
  }
  bool level(PinCode pin) const { return level_[pin]; }

 private:
  std::vector<PinChange> pins_;
  std::size_t next_ = 0;
  // Indexed directly by pin code without a bounds check, so codes must stay below 256.
  std::array<bool, 256> level_{};
};

class SpiChannel final : public ListChannel<SpiFrame> {
 public:
  SpiChannel() : ListChannel("spi", "spi", &BusLog::spi, &BusLog::Positions::spi) {}
  // Each frame with the levels of LCD_CS and LCD_A0 at its first edge and what the LCD
  // controller made of its byte.
  void trace(const BusLog& log, std::vector<TraceLine>& out) const override {
    // One element per frame: the index of the LCD byte whose time falls within the frame, or
    // kNoByte.
    const std::vector<std::size_t> bytes = lcd_bytes_of_frames(log);
    PinSweep pins(log.pins);
    for (std::size_t i = 0; i < log.spi.size(); ++i) {
      const SpiFrame& f = log.spi[i];
      const char* taken = "ignored";
      if (bytes[i] != kNoByte) taken = log.lcd[bytes[i]].data ? "data" : "cmd";
      // Needs the frames in order of their begin, as the sweep cannot go back.
      pins.advance_to(f.begin);
      out.push_back({f.begin, "spi",
                     hex_byte(f.mosi) + " cs=" + (pins.level(kPinLcdCs) ? "1" : "0") +
                         " a0=" + (pins.level(kPinLcdA0) ? "1" : "0") + " " + taken});
    }
  }
  std::vector<std::string_view> wires() const override { return {"SCK", "MOSI", "MISO"}; }
  void draw(const BusLog& log, Waveform& pen) const override {
    for (const SpiFrame& f : entries(log)) draw_spi(f, pen);
  }

 protected:
  std::vector<std::uint64_t> row_of(const SpiFrame& f) const override {
    return {f.begin, f.end, f.mosi, f.miso, f.bit_time, f.cpol ? 1u : 0u, f.cpha ? 1u : 0u};
  }
};

// The controller's bytes; the trace shows those no SPI frame took (the SPI line shows the rest).
class LcdChannel final : public ListChannel<LcdByte> {
 public:
  LcdChannel() : ListChannel("lcd", "lcd", &BusLog::lcd, &BusLog::Positions::lcd) {}
  void trace(const BusLog& log, std::vector<TraceLine>& out) const override {
    std::vector<bool> taken(log.lcd.size(), false);
    // Uses the same matching as the SPI trace, so a byte shown there as data or cmd is skipped
    // here, and each byte appears in exactly one of the two.
    for (const std::size_t byte : lcd_bytes_of_frames(log)) {
      if (byte != kNoByte) taken[byte] = true;
    }
    for (std::size_t i = 0; i < log.lcd.size(); ++i) {
      if (taken[i]) continue;
      const LcdByte& b = log.lcd[i];
      out.push_back({b.time, "lcd", hex_byte(b.value) + (b.data ? " data" : " cmd")});
    }
  }
  std::vector<std::string_view> wires() const override { return {}; }
  void draw(const BusLog& /*log*/, Waveform& /*pen*/) const override {}

 protected:
  std::vector<std::uint64_t> row_of(const LcdByte& b) const override {
    return {b.time, b.value, b.data ? 1u : 0u};
  }
};

// A channel a device declared in the log, shown as its RecordFormat says.
class RecordChannel final : public BusChannel {
 public:
  explicit RecordChannel(std::shared_ptr<const RecordFormat> format) : format_(std::move(format)) {}

  std::string_view name() const override { return format_->name(); }
  std::string_view source() const override { return format_->name(); }
  std::size_t size(const BusLog& log) const override { return entries(log).size(); }
  std::size_t position(const BusLog::Positions& positions) const override {
    const auto found = positions.records.find(format_->name());
    // A channel missing from the positions was not there when they were taken, so 0 makes all its
    // entries count as new.
    return found == positions.records.end() ? 0 : found->second;
  }
  Ticks time(const BusLog& log, std::size_t index) const override {
    return entries(log)[index].time;
  }
  void trace(const BusLog& log, std::vector<TraceLine>& out) const override {
    for (const LogRecord& r : entries(log)) {
      out.push_back({r.time, std::string(format_->name()), format_->trace(r)});
    }
  }
  std::vector<std::string_view> wires() const override { return format_->wires(); }
  void draw(const BusLog& log, Waveform& pen) const override {
    for (const LogRecord& r : entries(log)) format_->draw(r, pen);
  }
  std::vector<std::uint64_t> row(const BusLog& log, std::size_t index) const override {
    const LogRecord& r = entries(log)[index];
    // All four fields are sent, whatever the format makes of them, so the row has a fixed width of
    // five.
    return {r.time, r.fields[0], r.fields[1], r.fields[2], r.fields[3]};
  }
  bool labelled() const override { return true; }
  std::string label(const BusLog& log, std::size_t index) const override {
    return format_->label(entries(log)[index]);
  }
  void copy(const BusLog& from, std::size_t first, std::size_t last, BusLog& to) const override {
    const std::vector<LogRecord>& source = entries(from);
    // Done before looking at the range, so a channel with nothing to copy is still declared in
    // `to`.
    std::vector<LogRecord>& list = to.declare(format_);
    list.insert(list.end(), source.begin() + static_cast<std::ptrdiff_t>(first),
                source.begin() + static_cast<std::ptrdiff_t>(last));
  }
  std::size_t keep_newest(BusLog& log, std::size_t max) const override {
    // entries() gives only const access; declare() is what hands out a list that can be changed.
    std::vector<LogRecord>& list = log.declare(format_);
    if (list.size() <= max) return 0;
    const std::size_t cut = list.size() - max;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(cut));
    return cut;
  }
  void window(const BusLog& from, Ticks begin, Ticks end, BusLog& to) const override {
    std::vector<LogRecord>& list = to.declare(format_);
    // Taken by value, as the time is shifted before the record is stored.
    for (LogRecord r : entries(from)) {
      if (r.time < begin || r.time > end) continue;
      r.time -= begin;
      list.push_back(r);
    }
  }

 private:
  const std::vector<LogRecord>& entries(const BusLog& log) const {
    // Callers get a reference, so a log without this channel needs an empty list that outlives the
    // call.
    static const std::vector<LogRecord> kNone;
    const auto found = log.records.find(format_->name());
    return found == log.records.end() ? kNone : found->second.entries;
  }

  std::shared_ptr<const RecordFormat> format_;
};

}  // namespace

std::vector<std::unique_ptr<const BusChannel>> bus_channels(const BusLog& log) {
  std::vector<std::unique_ptr<const BusChannel>> channels;
  channels.push_back(std::make_unique<PinChannel>());
  channels.push_back(std::make_unique<I2cChannel>());
  channels.push_back(std::make_unique<SpiChannel>());
  channels.push_back(std::make_unique<LcdChannel>());
  for (const auto& [name, records] : log.records) {
    // The channel shares ownership of the format, so it stays usable after the log it came from is
    // gone.
    channels.push_back(std::make_unique<RecordChannel>(records.format));
  }
  return channels;
}

std::vector<std::string> device_channel_names() {
  // A board of its own, run for no time: its devices' declarations are what it is made of.
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  // Default options name no EEPROM file, so building this board neither opens nor locks one. The
  // objects it is given are declared first and therefore outlive it.
  const Board board(scheduler, diagnostics, log, BoardOptions{});
  std::vector<std::string> names;
  for (const DeviceDeclaration& device : board.devices()) {
    for (const std::string_view channel : device.channels) {
      // A linear search rather than a set keeps the order of first appearance. The names are
      // copied into strings because the board and its declarations end with this function.
      if (std::ranges::find(names, channel) == names.end()) names.emplace_back(channel);
    }
  }
  return names;
}

BusLog entries_since(const BusLog& log, const BusLog::Positions& from) {
  BusLog out;
  for (const auto& channel : bus_channels(log)) {
    const std::size_t size = channel->size(log);
    // A position can lie past the end if the list was shortened since it was taken. The min() then
    // gives an empty range: position 120 in a list of 100 copies nothing.
    channel->copy(log, std::min(channel->position(from), size), size, out);
  }
  return out;
}

BusLog newest_entries(const BusLog& log, std::size_t max) {
  BusLog out;
  for (const auto& channel : bus_channels(log)) {
    const std::size_t size = channel->size(log);
    // With a max of 100, a list of 130 is copied from index 30 and one of 40 from 0. The test
    // comes before the subtraction because the unsigned difference would wrap for a short list.
    channel->copy(log, size > max ? size - max : 0, size, out);
  }
  return out;
}

BusLog time_window(const BusLog& log, Ticks from, Ticks to) {
  BusLog out;
  // For a window from 1000 to 1500, entries at 1000 and 1500 are both kept and move to 0 and 500.
  for (const auto& channel : bus_channels(log)) channel->window(log, from, to, out);
  return out;
}

}  // namespace velmo::sim
