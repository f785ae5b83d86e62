#pragma once
// The bus log's channels as the views see them: one BusChannel per channel, which knows how its
// entries are counted, copied, cut to a time window, written in the trace, drawn in the VCD and
// sent to the live page. The views iterate over bus_channels() and name no channel: the four the
// chip's blocks log (pins, i2c, spi, lcd) come from here, and a channel a further device
// declares in the log (BusLog::declare) comes with its RecordFormat.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim-time.h"
#include "models/bus-log.h"
#include "models/record-format.h"

namespace velmo::sim {

struct TraceLine {
  Ticks time;
  std::string source;  // "gpio", "i2c", "spi", "lcd", "irq" or a declared channel's name
  std::string event;   // the text after the source
};

class BusChannel {
 public:
  virtual ~BusChannel() = default;
  // The live page's key for the entries ("pins").
  virtual std::string_view name() const = 0;
  // The trace's source column ("gpio").
  virtual std::string_view source() const = 0;
  virtual std::size_t size(const BusLog& log) const = 0;
  // The channel's entry count as `positions` holds it.
  virtual std::size_t position(const BusLog::Positions& positions) const = 0;
  virtual Ticks time(const BusLog& log, std::size_t index) const = 0;
  // Appends the channel's trace lines, in log order.
  virtual void trace(const BusLog& log, std::vector<TraceLine>& out) const = 0;
  // The VCD wires the channel draws, by name, and the drawing on them.
  virtual std::vector<std::string_view> wires() const = 0;
  virtual void draw(const BusLog& log, Waveform& pen) const = 0;
  // One entry as the live page reads it: a row of numbers.
  virtual std::vector<std::uint64_t> row(const BusLog& log, std::size_t index) const = 0;
  // False for a channel the page draws with a widget of its own; true: the page writes label()
  // at each entry's time on a row of the channel's.
  virtual bool labelled() const { return false; }
  virtual std::string label(const BusLog& /*log*/, std::size_t /*index*/) const { return {}; }
  // Appends entries [first, last) of `from` to `to` (declaring the channel there).
  virtual void copy(const BusLog& from, std::size_t first, std::size_t last, BusLog& to) const = 0;
  // Drops the oldest entries beyond the newest `max`; how many went.
  virtual std::size_t keep_newest(BusLog& log, std::size_t max) const = 0;
  // Appends to `to` the entries of `from` in [begin, end], their times less `begin`, with what the
  // channel needs to draw the window's start as it stood.
  virtual void window(const BusLog& from, Ticks begin, Ticks end, BusLog& to) const = 0;
};

// The channels of `log`: pins, i2c, spi and lcd, then its declared channels by name. Entries at
// the same tick keep this order in the trace.
std::vector<std::unique_ptr<const BusChannel>> bus_channels(const BusLog& log);

// The names of the channels the board's devices log to beyond the four above (each device's
// DeviceDeclaration::channels), each once, in the order of the devices: known before a run,
// although a device declares its channel in the log only when it first logs.
std::vector<std::string> device_channel_names();

// The entries logged after `from`.
BusLog entries_since(const BusLog& log, const BusLog::Positions& from);
// The newest `max` entries of each channel.
BusLog newest_entries(const BusLog& log, std::size_t max);
// The entries in [from, to], times less `from`, the board's pins low at `from` drawn low at 0.
BusLog time_window(const BusLog& log, Ticks from, Ticks to);

}  // namespace velmo::sim
