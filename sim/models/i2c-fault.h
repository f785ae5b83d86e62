#pragma once
// Fault injection on the I2C bus: a wrapper between the controller and any I2C target that makes
// the target look absent, refuse a byte, or stay busy for a number of polls, that cuts a byte off
// with a bus error or a lost arbitration, or that holds SDA low for good (a broken part), without
// the target itself knowing. A new fault is a new case here, not a change to a device.
//
// A bus error or a lost arbitration ends the byte for the target as a refusal does (it hears
// nothing more of that transfer); the controller sees the fault through line_fault() and
// reports it as the real one does (models/i2c-controller.h).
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
    Absent,           // no address byte is acknowledged
    Nack,             // byte `byte` of a transfer is not acknowledged
    Busy,             // the first `polls` address bytes after a board reset are not acknowledged
    BusError,         // byte `byte` of a transfer meets an illegal START or STOP (status 0x00)
    ArbitrationLost,  // byte `byte` of a transfer loses arbitration (status 0x38)
    SdaLow,           // SDA held low by a broken part: the bus is never free
  };
  Kind kind = Kind::None;
  unsigned byte = 0;   // Nack, BusError, ArbitrationLost
  unsigned polls = 0;  // Busy
  // Nack: only in this transfer (0: the first since the board reset); in every transfer if empty.
  std::optional<unsigned> transfer;
  bool operator==(const I2cFault&) const = default;

  static I2cFault absent() { return make(Kind::Absent, 0, 0, std::nullopt); }
  static I2cFault nack(unsigned byte, std::optional<unsigned> transfer = std::nullopt) {
    return make(Kind::Nack, byte, 0, transfer);
  }
  static I2cFault busy(unsigned polls) { return make(Kind::Busy, 0, polls, std::nullopt); }
  static I2cFault bus_error(unsigned byte, std::optional<unsigned> transfer = std::nullopt) {
    return make(Kind::BusError, byte, 0, transfer);
  }
  static I2cFault arbitration_lost(unsigned byte, std::optional<unsigned> transfer = std::nullopt) {
    return make(Kind::ArbitrationLost, byte, 0, transfer);
  }
  static I2cFault sda_low() { return make(Kind::SdaLow, 0, 0, std::nullopt); }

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
// "bus-error:B[@T]", "arb-lost:B[@T]", "busy:K", "sda-low". Anything else throws
// std::invalid_argument with a one-line message.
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
  I2cLineFault line_fault() const override { return line_fault_; }
  bool holds_sda_low() const override { return fault_.kind == I2cFault::Kind::SdaLow; }

  // The board's chip was reset: counts start again.
  void board_reset();
  const I2cFault& fault() const { return fault_; }
  void set_fault(const I2cFault& fault) { fault_ = fault; }

 private:
  bool refuses(unsigned byte) const;
  bool cuts(unsigned byte);

  I2cTarget* target_;
  I2cFault fault_;
  unsigned transfers_ = 0;  // address bytes since the board reset
  unsigned byte_ = 0;       // the next byte's position in the transfer
  bool cut_off_ = false;    // a byte was refused: the target hears no more of this transfer
  I2cLineFault line_fault_ = I2cLineFault::None;  // what the last byte met on the wires
};

}  // namespace velmo::sim
