#include "views/vcd.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "board/bus-channels.h"
#include "board/wiring.h"

namespace velmo::sim {
namespace {

struct Edge {
  Ticks time;
  int signal;
  bool level;
};

// The dump's signals: the board's nine in their order, then the wires of declared channels.
std::vector<std::string_view> signal_names(
    const std::vector<std::unique_ptr<const BusChannel>>& channels) {
  std::vector<std::string_view> names;
  names.reserve(kBoardPins.size());
  for (const BoardPin& pin : kBoardPins) names.push_back(pin.name);
  for (const auto& channel : channels) {
    for (const std::string_view wire : channel->wires()) {
      if (std::find(names.begin(), names.end(), wire) == names.end()) names.push_back(wire);
    }
  }
  return names;
}

// Identifiers from '!' on, in the printable range; past it, two characters.
std::string id_of(std::size_t signal) {
  constexpr std::size_t kCodes = '~' - '!' + 1;
  std::string id(1, static_cast<char>('!' + signal % kCodes));
  if (signal >= kCodes) id += static_cast<char>('!' + signal / kCodes - 1);
  return id;
}

// Every channel's edges on the dump's signals, in time order.
std::vector<Edge> edges_of(const BusLog& log,
                           const std::vector<std::unique_ptr<const BusChannel>>& channels,
                           const std::vector<std::string_view>& names) {
  std::vector<Edge> edges;
  for (const auto& channel : channels) {
    const std::vector<std::string_view> wires = channel->wires();
    if (wires.empty()) continue;
    Waveform pen(wires.size());
    channel->draw(log, pen);
    std::vector<int> signal_of;
    signal_of.reserve(wires.size());
    for (const std::string_view wire : wires) {
      signal_of.push_back(
          static_cast<int>(std::find(names.begin(), names.end(), wire) - names.begin()));
    }
    for (const Waveform::Edge& e : pen.edges()) {
      edges.push_back({e.time, signal_of[static_cast<std::size_t>(e.wire)], e.level});
    }
  }
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return a.time < b.time; });

  return edges;
}

}  // namespace

std::string to_vcd(const BusLog& log, const VcdOptions& options) {
  const auto channels = bus_channels(log);
  const std::vector<std::string_view> names = signal_names(channels);
  const std::size_t signals = names.size();
  const std::vector<Edge> edges = edges_of(log, channels, names);

  std::string out;
  out += "$version velmo-sim $end\n";
  out += "$timescale 1 ns $end\n";
  out += "$scope module velmo1343 $end\n";
  for (std::size_t s = 0; s < signals; ++s) {
    out += "$var wire 1 " + id_of(s) + ' ';
    out += names[s];
    out += " $end\n";
  }
  out += "$upscope $end\n$enddefinitions $end\n";
  out += "#0\n$dumpvars\n";
  std::vector<bool> level(signals, true);
  for (std::size_t s = 0; s < signals; ++s) out += '1' + id_of(s) + '\n';
  out += "$end\n";

  // Several edges of one line within the same nanosecond: the last one stands.
  std::uint64_t last_ns = 0;
  for (std::size_t i = 0; i < edges.size();) {
    const std::uint64_t ns = ticks_to_ns(edges[i].time);
    std::vector<int> next(signals, -1);
    for (; i < edges.size() && ticks_to_ns(edges[i].time) == ns; ++i) {
      next[static_cast<std::size_t>(edges[i].signal)] = edges[i].level ? 1 : 0;
    }
    std::string changes;
    for (std::size_t s = 0; s < signals; ++s) {
      const int v = next[s];
      if (v < 0 || (v == 1) == level[s]) continue;
      level[s] = v == 1;
      changes += static_cast<char>('0' + v);
      changes += id_of(s);
      changes += '\n';
    }
    if (changes.empty()) continue;
    if (ns != 0) out += "#" + std::to_string(ns) + "\n";
    out += changes;
    last_ns = ns;
  }
  // A closing time after the last change: a reader holds each level until the next time stamp,
  // so without one it would drop the last edge (a final STOP).
  constexpr std::uint64_t kTailNs = 1000;
  out += "#" + std::to_string(std::max(ticks_to_ns(options.end), last_ns + kTailNs)) + "\n";
  return out;
}

void write_vcd(const BusLog& log, const std::string& path, const VcdOptions& options) {
  std::ofstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot write " + path);
  file << to_vcd(log, options);
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace velmo::sim
