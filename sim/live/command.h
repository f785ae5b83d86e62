#pragma once
// What a live view may ask of the board, and the strict reading of a client's message into it.
// A message is one JSON object of at most kMaxMessageBytes with a "type" and that type's fields,
// nothing else; anything else is refused with a one-line reason, and the board never sees it.
//
//   {"type":"reset"}
//   {"type":"fault","fault":"absent"}             none, absent, nack-word, nack-data, busy:K, ...
//   {"type":"eeprom","address":0,"bytes":[41]}    bytes into the EEPROM from address on
//   {"type":"speed","factor":0.5}                 0.1 to 1000 × real time, or "max"
//   {"type":"pause","paused":true}
//   {"type":"serial","bytes":[104,105,13]}        1 to 256 bytes to the UART's RXD
//   {"type":"adc","channel":0,"volts":1.65}       ADC input AD0-AD7 at 0 to 3.6 V from now on

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/i2c-fault.h"

namespace velmo::sim::live {

inline constexpr std::size_t kMaxMessageBytes = 4096;
inline constexpr double kMinSpeed = 0.1;
inline constexpr double kMaxSpeed = 1000;

struct ResetCommand {};
struct FaultCommand {
  I2cFault fault;
};
struct EepromCommand {
  std::uint8_t address = 0;
  std::vector<std::uint8_t> bytes;  // address + size stays within the 256 bytes
};
struct SpeedCommand {
  std::optional<double> factor;  // empty: as fast as it goes
};
struct PauseCommand {
  bool paused = false;
};
inline constexpr std::size_t kMaxSerialBytes = 256;  // one command's bytes for the UART
struct SerialCommand {
  std::vector<std::uint8_t> bytes;  // 1 to kMaxSerialBytes
};

struct AnalogCommand {
  unsigned channel = 0;          // 0 to 7
  std::uint32_t microvolts = 0;  // to AnalogInput::kMaxMicrovolts
};

using Command = std::variant<ResetCommand, FaultCommand, EepromCommand, SpeedCommand, PauseCommand,
                             SerialCommand, AnalogCommand>;

struct ParsedCommand {
  std::optional<Command> command;
  std::string error;  // why the message was refused, when command is empty
};

ParsedCommand parse_command(std::string_view message);

}  // namespace velmo::sim::live
