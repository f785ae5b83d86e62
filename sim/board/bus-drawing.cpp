#include "board/bus-drawing.h"

#include <algorithm>
#include <cstdio>

namespace velmo::sim {

std::string hex_byte(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string i2c_trace_text(const I2cEvent& e) {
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

std::vector<std::size_t> lcd_bytes_of_frames(const BusLog& log) {
  std::vector<std::size_t> bytes(log.spi.size(), kNoByte);
  std::size_t next = 0;
  for (std::size_t i = 0; i < log.spi.size(); ++i) {
    const SpiFrame& f = log.spi[i];
    while (next < log.lcd.size() && log.lcd[next].time < f.begin) ++next;
    if (next < log.lcd.size() && log.lcd[next].time <= f.end) bytes[i] = next++;
  }
  return bytes;
}

namespace {

// Bus timing of one I2C step; a log without SCLH/SCLL falls back to 100 kHz.
struct I2cTiming {
  Ticks high;
  Ticks low;
};

I2cTiming timing_of(const I2cEvent& e) {
  constexpr Ticks kHalf100kHz = kTicksPerSecond / 100'000 / 2;
  return {e.scl_high ? e.scl_high : kHalf100kHz, e.scl_low ? e.scl_low : kHalf100kHz};
}

// A START or a repeated START.
void draw_start(Ticks t, Ticks h, Ticks l, Waveform& pen) {
  if (pen.level(kWireScl) && pen.level(kWireSda)) {
    pen.set(t, kWireSda, false);  // from an idle bus
    pen.set(t + h, kWireScl, false);
    return;
  }
  // Mid-transfer, SCL held low after a byte: SDA released for an SCL low half, SCL high for H
  // with SDA high, SDA falls, SCL falls H later.
  if (pen.level(kWireScl)) {
    pen.set(t, kWireScl, false);
    t += l / 2;
  }
  pen.set(t, kWireSda, true);
  t += l;
  pen.set(t, kWireScl, true);
  t += h;
  pen.set(t, kWireSda, false);
  pen.set(t + h, kWireScl, false);
}

}  // namespace

void draw_i2c(const I2cEvent& e, Waveform& pen) {
  const auto [h, l] = timing_of(e);
  Ticks t = std::max(e.begin, pen.done());
  switch (e.kind) {
    case I2cEvent::Kind::Start:
    case I2cEvent::Kind::RepeatedStart:
      draw_start(t, h, l, pen);
      break;
    case I2cEvent::Kind::Byte: {
      if (pen.level(kWireScl)) pen.set(t, kWireScl, false);
      const unsigned bits = (static_cast<unsigned>(e.value) << 1) | (e.acked ? 0u : 1u);
      for (int i = 8; i >= 0; --i) {
        pen.set(t + l / 2, kWireSda, ((bits >> i) & 1) != 0);
        pen.set(t + l, kWireScl, true);
        pen.set(t + l + h, kWireScl, false);
        t += l + h;
      }
      break;
    }
    case I2cEvent::Kind::Stop:
      if (pen.level(kWireScl)) pen.set(t, kWireScl, false);
      pen.set(t + l / 2, kWireSda, false);
      pen.set(t + l, kWireScl, true);
      pen.set(t + l + h, kWireSda, true);
      break;
  }
}

void draw_spi(const SpiFrame& f, Waveform& pen) {
  const Ticks bit = f.bit_time ? f.bit_time : kTicksPerSecond / 100'000;
  const Ticks half = bit / 2;
  Ticks t = std::max(f.begin, pen.done() + (f.cpha ? 0 : half));
  if (pen.level(kWireSck) != f.cpol) {  // the clock takes its idle level half a bit ahead
    pen.set(std::max(pen.done(), t > half ? t - half : 0), kWireSck, f.cpol);
  }
  for (int i = 7; i >= 0; --i) {
    const Ticks data_at = f.cpha ? t : t - half;
    pen.set(data_at, kWireMosi, ((f.mosi >> i) & 1) != 0);
    pen.set(data_at, kWireMiso, ((f.miso >> i) & 1) != 0);
    pen.set(t, kWireSck, !f.cpol);
    pen.set(t + half, kWireSck, f.cpol);
    t += bit;
  }
}

}  // namespace velmo::sim
