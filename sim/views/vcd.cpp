#include "views/vcd.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "board/wiring.h"

namespace velmo::sim {
namespace {

// Signal index = position in kBoardPins; the VCD identifier is '!' + index.
enum Signal : int { kLed, kLcdReset, kLcdCs, kLcdA0, kSck, kMosi, kMiso, kScl, kSda, kSignals };

struct Edge {
  Ticks time;
  int signal;
  bool level;
};

// Collects the edges of one line group, keeping the levels it has drawn so far and the time at
// which its last waveform ended.
class Pen {
 public:
  explicit Pen(std::vector<Edge>& out) : out_(out) {}
  void set(Ticks t, int signal, bool level) {
    out_.push_back({t, signal, level});
    level_[signal] = level;
    done_ = std::max(done_, t);
  }
  bool level(int signal) const { return level_[signal]; }
  Ticks done() const { return done_; }

 private:
  std::vector<Edge>& out_;
  std::array<bool, kSignals> level_ = [] {
    std::array<bool, kSignals> a{};
    a.fill(true);
    return a;
  }();
  Ticks done_ = 0;
};

// Bus timing of one I2C step; a log without SCLH/SCLL falls back to 100 kHz.
struct I2cTiming {
  Ticks high;
  Ticks low;
};

I2cTiming timing_of(const I2cEvent& e) {
  constexpr Ticks kHalf100kHz = kTicksPerSecond / 100'000 / 2;
  return {e.scl_high ? e.scl_high : kHalf100kHz, e.scl_low ? e.scl_low : kHalf100kHz};
}

void draw_i2c(const I2cEvent& e, Pen& pen) {
  const auto [h, l] = timing_of(e);
  Ticks t = std::max(e.begin, pen.done());
  switch (e.kind) {
    case I2cEvent::Kind::Start:
    case I2cEvent::Kind::RepeatedStart:
      if (pen.level(kScl) && pen.level(kSda)) {
        pen.set(t, kSda, false);  // from an idle bus
        pen.set(t + h, kScl, false);
      } else {
        // Mid-transfer, SCL held low after a byte: SDA released for an SCL low half, SCL high
        // for H with SDA high, SDA falls, SCL falls H later.
        if (pen.level(kScl)) {
          pen.set(t, kScl, false);
          t += l / 2;
        }
        pen.set(t, kSda, true);
        t += l;
        pen.set(t, kScl, true);
        t += h;
        pen.set(t, kSda, false);
        pen.set(t + h, kScl, false);
      }
      break;
    case I2cEvent::Kind::Byte: {
      if (pen.level(kScl)) {
        pen.set(t, kScl, false);
      }
      const unsigned bits = (static_cast<unsigned>(e.value) << 1) | (e.acked ? 0u : 1u);
      for (int i = 8; i >= 0; --i) {
        pen.set(t + l / 2, kSda, ((bits >> i) & 1) != 0);
        pen.set(t + l, kScl, true);
        pen.set(t + l + h, kScl, false);
        t += l + h;
      }
      break;
    }
    case I2cEvent::Kind::Stop:
      if (pen.level(kScl)) {
        pen.set(t, kScl, false);
      }
      pen.set(t + l / 2, kSda, false);
      pen.set(t + l, kScl, true);
      pen.set(t + l + h, kSda, true);
      break;
  }
}

void draw_spi(const SpiFrame& f, Pen& pen) {
  const Ticks bit = f.bit_time ? f.bit_time : kTicksPerSecond / 100'000;
  const Ticks half = bit / 2;
  Ticks t = std::max(f.begin, pen.done() + (f.cpha ? 0 : half));
  if (pen.level(kSck) != f.cpol) {  // the clock takes its idle level half a bit ahead
    pen.set(std::max(pen.done(), t > half ? t - half : 0), kSck, f.cpol);
  }
  for (int i = 7; i >= 0; --i) {
    const Ticks data_at = f.cpha ? t : t - half;
    pen.set(data_at, kMosi, ((f.mosi >> i) & 1) != 0);
    pen.set(data_at, kMiso, ((f.miso >> i) & 1) != 0);
    pen.set(t, kSck, !f.cpol);
    pen.set(t + half, kSck, f.cpol);
    t += bit;
  }
}

int gpio_signal(PinCode pin) {
  switch (pin) {
    case kPinLed:
      return kLed;
    case kPinLcdReset:
      return kLcdReset;
    case kPinLcdCs:
      return kLcdCs;
    case kPinLcdA0:
      return kLcdA0;
    default:
      return -1;  // the bus pins are drawn from the bus events
  }
}

char id_of(int signal) { return static_cast<char>('!' + signal); }

}  // namespace

std::string to_vcd(const BusLog& log, const VcdOptions& options) {
  std::vector<Edge> edges;
  for (const PinChange& p : log.pins) {
    if (const int s = gpio_signal(p.pin); s >= 0) edges.push_back({p.time, s, p.level});
  }
  Pen i2c(edges);
  for (const I2cEvent& e : log.i2c) draw_i2c(e, i2c);
  Pen spi(edges);
  for (const SpiFrame& f : log.spi) draw_spi(f, spi);
  std::stable_sort(edges.begin(), edges.end(),
                   [](const Edge& a, const Edge& b) { return a.time < b.time; });

  std::string out;
  out += "$version velmo-sim $end\n";
  out += "$timescale 1 ns $end\n";
  out += "$scope module velmo1343 $end\n";
  for (int s = 0; s < kSignals; ++s) {
    out += "$var wire 1 ";
    out += id_of(s);
    out += ' ';
    out += kBoardPins[static_cast<std::size_t>(s)].name;
    out += " $end\n";
  }
  out += "$upscope $end\n$enddefinitions $end\n";
  out += "#0\n$dumpvars\n";
  std::array<bool, kSignals> level{};
  level.fill(true);
  for (int s = 0; s < kSignals; ++s) {
    out += '1';
    out += id_of(s);
    out += '\n';
  }
  out += "$end\n";

  // Several edges of one line within the same nanosecond: the last one stands.
  std::uint64_t last_ns = 0;
  for (std::size_t i = 0; i < edges.size();) {
    const std::uint64_t ns = ticks_to_ns(edges[i].time);
    std::array<int, kSignals> next{};
    next.fill(-1);
    for (; i < edges.size() && ticks_to_ns(edges[i].time) == ns; ++i) {
      next[static_cast<std::size_t>(edges[i].signal)] = edges[i].level ? 1 : 0;
    }
    std::string changes;
    for (int s = 0; s < kSignals; ++s) {
      const int v = next[static_cast<std::size_t>(s)];
      if (v < 0 || (v == 1) == level[static_cast<std::size_t>(s)]) continue;
      level[static_cast<std::size_t>(s)] = v == 1;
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
