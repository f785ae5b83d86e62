#pragma once
// Fault injection on the I2C bus: a wrapper between the controller and any I2C target that makes
// the target look absent, refuse a byte, or stay busy for a number of polls, without the target
// itself knowing. A new fault is a new case here, not a change to a device.
//
// Bytes of a transfer are counted from the address byte (0) after each START or repeated START;
// only bytes the master sends (the address and written bytes) can be refused. Once the wrapper has
// refused a byte, the target hears nothing more of that transfer (the master ends it with a STOP
// or a new START), so the device sees a transfer that stops short.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/i2c-target.h"

namespace velmo::sim {

struct I2cFault {
  enum class Kind : std::uint8_t {
    None,
    Absent,  // no address byte is acknowledged
    Nack,    // byte `byte` of a transfer is not acknowledged
    Busy,    // the first `polls` address bytes after a board reset are not acknowledged
  };
  Kind kind = Kind::None;
  unsigned byte = 0;   // Nack
  unsigned polls = 0;  // Busy
  // Nack: only in this transfer (0: the first since the board reset); in every transfer if empty.
  std::optional<unsigned> transfer;
  bool operator==(const I2cFault&) const = default;

  static I2cFault absent() { return make(Kind::Absent, 0, 0, std::nullopt); }
  static I2cFault nack(unsigned byte, std::optional<unsigned> transfer = std::nullopt) {
    return make(Kind::Nack, byte, 0, transfer);
  }
  static I2cFault busy(unsigned polls) { return make(Kind::Busy, 0, polls, std::nullopt); }

 private:
  static I2cFault make(Kind kind, unsigned byte, unsigned polls, std::optional<unsigned> transfer) {
    I2cFault f;
    f.kind = kind;
    f.byte = byte;
    f.polls = polls;
    f.transfer = transfer;
    return f;
  }
};

// The fault's command-line text: "absent", "nack-word" (byte 1: the word address), "nack-data"
// (byte 2: the first data byte), "nack:B" or "nack:B@T" (byte B of transfer T, counted from 0),
// "busy:K". Anything else throws std::invalid_argument with a one-line message.
I2cFault parse_i2c_fault(std::string_view text);
// The text that parse_i2c_fault() reads back as `fault`; "none" for no fault.
std::string describe(const I2cFault& fault);

class I2cFaultInjector final : public I2cTarget {
 public:
  I2cFaultInjector(I2cTarget& target, I2cFault fault) : target_(&target), fault_(fault) {}

  void start() override;
  bool address(std::uint8_t address7, bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read(bool master_acks) override;
  void stop() override;

  // The board's chip was reset: counts start again.
  void board_reset();
  const I2cFault& fault() const { return fault_; }
  void set_fault(const I2cFault& fault) { fault_ = fault; }

 private:
  bool refuses(unsigned byte) const;

  I2cTarget* target_;
  I2cFault fault_;
  unsigned transfers_ = 0;  // address bytes since the board reset
  unsigned byte_ = 0;       // the next byte's position in the transfer
  bool cut_off_ = false;    // a byte was refused: the target hears no more of this transfer
};

}  // namespace velmo::sim
