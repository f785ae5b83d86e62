/*
 * Produces two comparable lists of bus frames: one decoded by sigrok-cli from a VCD dump, the
 * other computed from the simulator's bus log. On the sigrok side a command line is built and run,
 * its output lines are parsed into timed annotations, and these are turned into frames. The log
 * side works out, from the logged begin times and bit timing, the instant at which a decoder would
 * place each step. Both sides write bytes through the same formatter and give times in
 * nanoseconds, so frames can be matched by text and time.
 */
#include "sigrok-decode.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <stdexcept>

#include "board/wiring.h"
#include "models/uart-line.h"
#include "views/vcd.h"

namespace velmo::sim::test {
namespace {

// The comma stacks eeprom24xx on top of i2c, so one pipeline serves both the bus steps and the
// EEPROM operations; the annotation filter picks which are printed.
constexpr const char* kI2cDecoders = "i2c:scl=SCL:sda=SDA,eeprom24xx";
constexpr const char* kSpiDecoders =
    "spi:clk=SCK:mosi=MOSI:miso=MISO:cs=LCD_CS:cpol=1:cpha=1:cs_polarity=active-low";

struct Annotation {
  std::uint64_t ns;
  std::string decoder;  // "i2c-1"
  std::string text;
};

// Turns lines such as "1200-1300 i2c-1: Start" into annotations. Sample numbers count nanoseconds
// divided by the downsampling factor, so with a factor of 10 this one starts at 12000 ns.
std::vector<Annotation> annotations(const std::vector<std::string>& lines, int downsample) {
  std::vector<Annotation> out;
  for (const std::string& line : lines) {
    const auto space = line.find(' ');
    const auto colon = line.find(": ", space);
    // Lines without both separators are not annotations and are passed over. What is kept must
    // begin with a number, or stoull throws.
    if (space == std::string::npos || colon == std::string::npos) continue;
    out.push_back({std::stoull(line.substr(0, line.find('-'))) * static_cast<unsigned>(downsample),
                   line.substr(space + 1, colon - space - 1), line.substr(colon + 2)});
  }
  return out;
}

// Keeps the low eight bits as two upper-case digits, so 5 becomes "0x05" on both sides of a
// comparison.
std::string hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFF);
  return text;
}

// The sample-number switch puts the "begin-end" range before each annotation, which annotations()
// needs for its times.
std::string command(const std::string& vcd_path, const std::string& decoders,
                    const std::string& annotations, int downsample) {
  std::string input = "vcd";
  if (downsample > 1) input += ":downsample=" + std::to_string(downsample);
  return std::string(VELMO_SIGROK_CLI) + " -i '" + vcd_path + "' -I " + input + " -P " + decoders +
         " -A " + annotations + " --protocol-decoder-samplenum";
}

std::vector<Frame> spi_frames(const std::string& vcd_path, const char* cls, int downsample) {
  std::vector<Frame> out;
  for (const Annotation& a :
       annotations(run_sigrok(vcd_path, kSpiDecoders, cls, downsample), downsample)) {
    out.push_back({a.ns, hex(static_cast<unsigned>(std::stoul(a.text, nullptr, 16)))});
  }
  return out;
}

// A decoder marks an SPI byte at its first sampling edge: half a bit after the first edge in
// mode 3.
std::vector<Frame> log_spi(const BusLog& log, bool mosi) {
  std::vector<PinChange> pins = log.pins;
  // Stable, so changes logged for the same instant keep their order and the last level of LCD_CS
  // wins.
  std::stable_sort(pins.begin(), pins.end(),
                   [](const PinChange& a, const PinChange& b) { return a.time < b.time; });
  std::vector<Frame> out;
  // Chip select counts as high, that is unselected, until the log shows a change.
  bool cs = true;
  std::size_t next = 0;
  for (const SpiFrame& f : log.spi) {
    // The index only moves forward, which relies on the frames being in order of begin time. An
    // edge at the very instant a frame begins already applies to it.
    for (; next < pins.size() && pins[next].time <= f.begin; ++next) {
      if (pins[next].pin == kPinLcdCs) cs = pins[next].level;
    }
    if (!cs) out.push_back({ticks_to_ns(f.begin + f.bit_time / 2), hex(mosi ? f.mosi : f.miso)});
  }
  return out;
}

}  // namespace

std::vector<std::string> run_sigrok(const std::string& vcd_path, const std::string& decoders,
                                    const std::string& annotations, int downsample) {
  // popen captures standard output only; the redirection brings error text into the same stream.
  const std::string cmd = command(vcd_path, decoders, annotations, downsample) + " 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + cmd);
  std::vector<std::string> lines;
  std::string line;
  std::array<char, 4096> buffer;
  // A line longer than the buffer arrives in pieces, so they are gathered until the newline shows
  // up.
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe)) {
    line += buffer.data();
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  const int status = pclose(pipe);
  // The exit code has meaning only after a normal exit, hence the order of the tests; death by a
  // signal counts as failure too.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sigrok-cli failed: " + cmd);
  }
  return lines;
}

std::vector<Frame> sigrok_i2c(const std::string& vcd_path, int downsample) {
  std::vector<Frame> out;
  for (const Annotation& a :
       annotations(run_sigrok(vcd_path, kI2cDecoders, "i2c=addr-data", downsample), downsample)) {
    const std::string& t = a.text;
    if (t == "Start") {
      out.push_back({a.ns, "S"});
    } else if (t == "Start repeat") {
      out.push_back({a.ns, "Sr"});
    } else if (t == "Stop") {
      out.push_back({a.ns, "P"});
    } else if ((t == "ACK" || t == "NACK") && !out.empty()) {
      // The acknowledge joins the byte before it, giving "0xA0 ACK" with the byte's own start
      // time.
      out.back().text += " " + t;
    } else if (t.starts_with("Address write: ") || t.starts_with("Address read: ")) {
      // The decoder shows the 7-bit address; the byte on the wire carries R/W in bit 0.
      const unsigned address =
          static_cast<unsigned>(std::stoul(t.substr(t.find(": ") + 2), nullptr, 16));
      // Index 8 is the first letter after "Address ", 'r' or 'w': address 0x50 becomes 0xA0 for a
      // write and 0xA1 for a read.
      out.push_back({a.ns, hex((address << 1) | (t[8] == 'r' ? 1u : 0u))});
    } else if (t.starts_with("Data write: ") || t.starts_with("Data read: ")) {
      out.push_back(
          {a.ns, hex(static_cast<unsigned>(std::stoul(t.substr(t.find(": ") + 2), nullptr, 16)))});
    }
  }
  return out;
}

std::vector<Frame> sigrok_spi_mosi(const std::string& vcd_path, int downsample) {
  return spi_frames(vcd_path, "spi=mosi-data", downsample);
}

std::vector<Frame> sigrok_spi_miso(const std::string& vcd_path, int downsample) {
  return spi_frames(vcd_path, "spi=miso-data", downsample);
}

std::vector<std::string> sigrok_eeprom_ops(const std::string& vcd_path, int downsample) {
  std::vector<std::string> out;
  for (const Annotation& a :
       annotations(run_sigrok(vcd_path, kI2cDecoders, "eeprom24xx=ops", downsample), downsample)) {
    out.push_back(a.text);
  }
  return out;
}

// Where a decoder marks each step, for a waveform drawn at the log's times: START at SDA's fall
// (from idle: `begin`; repeated: H after SCL rose), a byte at its first SCL rise, STOP at SDA's
// rise.
std::vector<Frame> sigrok_uart(const std::string& vcd_path, bool rxd, unsigned baud) {
  const std::string decoder = std::string("uart:") + (rxd ? "rx=RXD" : "tx=TXD") +
                              ":baudrate=" + std::to_string(baud) + ":format=hex";
  std::vector<Frame> out;
  for (const Annotation& a :
       annotations(run_sigrok(vcd_path, decoder, rxd ? "uart=rx-data" : "uart=tx-data", 1), 1)) {
    out.push_back({a.ns, hex(static_cast<unsigned>(std::stoul(a.text, nullptr, 16)))});
  }
  return out;
}

std::vector<Frame> log_uart(const BusLog& log, bool rxd) {
  std::vector<Frame> out;
  const auto found = log.records.find("uart");
  if (found == log.records.end()) return out;
  for (const LogRecord& r : found->second.entries) {
    const UartCharacter c = UartCharacter::from(r);
    // Two half bits past the beginning skips the start bit.
    if (c.received == rxd)
      out.push_back({ticks_to_ns(c.begin + c.clock.at_half_bits(2)), hex(c.value)});
  }
  return out;
}

std::vector<Frame> log_i2c(const BusLog& log) {
  std::vector<Frame> out;
  bool idle = true;
  for (const I2cEvent& e : log.i2c) {
    const Ticks h = e.scl_high, l = e.scl_low;
    switch (e.kind) {
      case I2cEvent::Kind::Start:
      case I2cEvent::Kind::RepeatedStart:
        // The label follows the bus state, not the event's kind: any start before a STOP is "Sr".
        // A repeated one needs SCL low, then high, before SDA can fall.
        out.push_back({ticks_to_ns(idle ? e.begin : e.begin + l + h), idle ? "S" : "Sr"});
        idle = false;
        break;
      case I2cEvent::Kind::Byte:
        out.push_back({ticks_to_ns(e.begin + l), hex(e.value) + (e.acked ? " ACK" : " NACK")});
        break;
      case I2cEvent::Kind::Stop:
        out.push_back({ticks_to_ns(e.begin + l + h), "P"});
        idle = true;
        break;
    }
  }
  return out;
}

std::vector<Frame> log_spi_mosi(const BusLog& log) { return log_spi(log, true); }
std::vector<Frame> log_spi_miso(const BusLog& log) { return log_spi(log, false); }

std::string texts(const std::vector<Frame>& frames) {
  std::string out;
  for (const Frame& f : frames) out += (out.empty() ? "" : " ") + f.text;
  return out;
}

}  // namespace velmo::sim::test
