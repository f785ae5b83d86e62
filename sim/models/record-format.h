#pragma once
// The entries of a bus-log channel that a device declares for itself, and how the views show
// them: the device gives one RecordFormat, and the trace, the VCD and the live page take the
// channel's lines, wires and labels from it without code of their own (board/bus-channels.h).

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sim-time.h"

namespace velmo::sim {

// One entry: its time and up to four numbers whose meaning the channel's format gives.
struct LogRecord {
  Ticks time;
  std::array<std::uint32_t, 4> fields{};
};

// The edges of the wires of one channel as a logic analyser draws them. Wires are numbered from
// 0 in the order the channel names them; each starts high (pull-ups, GPIO inputs), and the pen
// keeps the level it last drew on each and when its last edge was.
class Waveform {
 public:
  struct Edge {
    Ticks time;
    int wire;
    bool level;
  };
  explicit Waveform(std::size_t wires) : level_(wires, true) {}
  void set(Ticks t, int wire, bool level) {
    edges_.push_back({t, wire, level});
    level_[static_cast<std::size_t>(wire)] = level;
    done_ = std::max(done_, t);
  }
  bool level(int wire) const { return level_[static_cast<std::size_t>(wire)]; }
  Ticks done() const { return done_; }
  const std::vector<Edge>& edges() const { return edges_; }

 private:
  std::vector<Edge> edges_;
  std::vector<bool> level_;
  Ticks done_ = 0;
};

class RecordFormat {
 public:
  virtual ~RecordFormat() = default;
  // The channel's name: the trace's source column and the live page's key, such as "uart".
  virtual std::string_view name() const = 0;
  // The trace's text for one entry, after the source.
  virtual std::string trace(const LogRecord& record) const = 0;
  // The short text the live page's analyser writes above the entry.
  virtual std::string label(const LogRecord& record) const = 0;
  // The wires the VCD shows for the channel, by name; none by default.
  virtual std::vector<std::string_view> wires() const { return {}; }
  // Draws one entry on the channel's wires, entries in the order they were logged.
  virtual void draw(const LogRecord& /*record*/, Waveform& /*pen*/) const {}
};

}  // namespace velmo::sim
