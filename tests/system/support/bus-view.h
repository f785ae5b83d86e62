#pragma once
// The bus log as a logic analyser on the board's wires shows it: I2C frames from START to STOP,
// and the LCD's byte stream with the CS and A0 edges around each byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sim-time.h"
#include "models/bus-log.h"

namespace velmo::sim::systest {

// One I2C frame, START to STOP: "S A0+ 00+ Sr A1+ r07- P". A byte is two hex digits, "r" in front
// of one that the master received; "+" is an ACK in the ninth clock, "-" none.
struct I2cFrame {
  Ticks begin;
  Ticks end;
  std::string text;
};

std::vector<I2cFrame> i2c_frames(const BusLog& log);
std::vector<std::string> frame_texts(const std::vector<I2cFrame>& frames);
// The frames a ready device answers for a read of `value` at word address 0, and for a write.
std::string read_frame(std::uint8_t value);
std::string write_frame(std::uint8_t value);
inline const std::string kReadyPoll = "S A0+ P";
inline const std::string kBusyPoll = "S A0- P";

// One byte to the LCD as the pins framed it.
struct LcdTransfer {
  SpiFrame frame;
  bool data;  // A0 while the byte was shifted: display data, else a command
  // CS and A0 edges between the previous byte's last clock (or the start of the boot) and this
  // byte's first, in order: "CS^" rises, "CSv" falls, likewise "A0^" and "A0v".
  std::string edges_before;
  bool edges_during = false;  // CS or A0 moved while the byte was shifted
};

// Every SPI frame with its framing; the edges after the last frame are in `edges_after`.
struct LcdStream {
  std::vector<LcdTransfer> transfers;
  std::string edges_after;
};

LcdStream lcd_stream(const BusLog& log);

// Level changes of one pin, in order.
std::vector<PinChange> pin_history(const BusLog& log, PinCode pin);

// The time of the first thing to happen on any wire after `t`: an I2C step, an SPI frame or a
// pin change; nullopt when nothing does.
std::optional<Ticks> next_activity(const BusLog& log, Ticks t);

}  // namespace velmo::sim::systest
