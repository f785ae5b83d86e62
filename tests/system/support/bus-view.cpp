/*
 * Turns the recorded bus log into short texts and per-byte records that can be compared with
 * expected strings. I2C events become tokens joined into one text per frame, and the expected read
 * and write frames spell out the same notation by hand, so both must change together. The LCD view
 * merges SPI frames with CS and A0 edges in one forward pass. That merge and the search for the
 * next activity need the log's vectors in time order.
 */
#include "bus-view.h"

#include <algorithm>
#include <cstdio>

#include "board/wiring.h"

namespace velmo::sim::systest {
namespace {

std::string hex2(std::uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

std::string token(const I2cEvent& e) {
  switch (e.kind) {
    case I2cEvent::Kind::Start:
      return "S";
    case I2cEvent::Kind::RepeatedStart:
      return "Sr";
    case I2cEvent::Kind::Stop:
      return "P";
    case I2cEvent::Kind::Byte:
      break;
  }
  return (e.from_master ? "" : "r") + hex2(e.value) + (e.acked ? "+" : "-");
}

// Any pin other than CS is labelled A0, so callers must filter to these two pins first, as
// lcd_stream does.
std::string edge(const PinChange& c) {
  return std::string(c.pin == kPinLcdCs ? "CS" : "A0") + (c.level ? "^" : "v");
}

void append(std::string& text, const std::string& word) {
  if (!text.empty()) text += ' ';
  text += word;
}

}  // namespace

// A repeated START stays inside the open frame; only a STOP closes it. If the log ends without
// one, the last frame is still returned, ending at its last event.
std::vector<I2cFrame> i2c_frames(const BusLog& log) {
  std::vector<I2cFrame> frames;
  bool open = false;
  for (const I2cEvent& e : log.i2c) {
    if (!open) {
      frames.push_back({e.begin, e.end, ""});
      open = true;
    }
    append(frames.back().text, token(e));
    frames.back().end = e.end;
    if (e.kind == I2cEvent::Kind::Stop) open = false;
  }
  return frames;
}

std::vector<std::string> frame_texts(const std::vector<I2cFrame>& frames) {
  std::vector<std::string> texts;
  texts.reserve(frames.size());
  for (const I2cFrame& f : frames) texts.push_back(f.text);
  return texts;
}

std::string read_frame(std::uint8_t value) { return "S A0+ 00+ Sr A1+ r" + hex2(value) + "- P"; }

std::string write_frame(std::uint8_t value) { return "S A0+ 00+ " + hex2(value) + "+ P"; }

LcdStream lcd_stream(const BusLog& log) {
  LcdStream stream;
  std::vector<PinChange> edges;
  for (const PinChange& c : log.pins) {
    if (c.pin == kPinLcdCs || c.pin == kPinLcdA0) edges.push_back(c);
  }
  bool a0 = true;  // the line floats high until the driver makes it an output
  std::size_t next = 0;
  for (const SpiFrame& frame : log.spi) {
    LcdTransfer t{frame, false, "", false};
    // An edge at exactly the frame's begin counts as before it, so an A0 change on that tick
    // already decides data or command.
    for (; next < edges.size() && edges[next].time <= frame.begin; ++next) {
      append(t.edges_before, edge(edges[next]));
      if (edges[next].pin == kPinLcdA0) a0 = edges[next].level;
    }
    t.data = a0;
    // An edge at exactly the frame's end is left for the next frame's edges_before. A0 is tracked
    // here too, since its level carries over to the next byte.
    for (; next < edges.size() && edges[next].time < frame.end; ++next) {
      t.edges_during = true;
      if (edges[next].pin == kPinLcdA0) a0 = edges[next].level;
    }
    stream.transfers.push_back(std::move(t));
  }
  for (; next < edges.size(); ++next) append(stream.edges_after, edge(edges[next]));
  return stream;
}

std::vector<PinChange> pin_history(const BusLog& log, PinCode pin) {
  std::vector<PinChange> changes;
  for (const PinChange& c : log.pins) {
    if (c.pin == pin) changes.push_back(c);
  }
  return changes;
}

std::optional<Ticks> next_activity(const BusLog& log, Ticks t) {
  std::optional<Ticks> first;
  const auto consider = [&](Ticks at) {
    if (at > t && (!first || at < *first)) first = at;
  };
  // Strictly after t: with I2C begins at 100 and 140, an SPI begin at 120 and t = 100, the result
  // is 120.
  const auto i2c = std::upper_bound(log.i2c.begin(), log.i2c.end(), t,
                                    [](Ticks v, const I2cEvent& e) { return v < e.begin; });
  if (i2c != log.i2c.end()) consider(i2c->begin);
  const auto spi = std::upper_bound(log.spi.begin(), log.spi.end(), t,
                                    [](Ticks v, const SpiFrame& f) { return v < f.begin; });
  if (spi != log.spi.end()) consider(spi->begin);
  const auto pin = std::upper_bound(log.pins.begin(), log.pins.end(), t,
                                    [](Ticks v, const PinChange& c) { return v < c.time; });
  if (pin != log.pins.end()) consider(pin->time);
  return first;
}

}  // namespace velmo::sim::systest
