#pragma once
// A device on the I2C bus as the controller sees it: the conditions and bytes of a transfer, one
// event at a time. The controller and its devices are separate classes; the controller calls these
// at the clock edge where the device would act (the acknowledge clock of each byte).

#include <cstdint>

namespace velmo::sim {

// What the wires did to a byte besides the addressed device's own answer.
enum class I2cLineFault : std::uint8_t {
  None,
  BusError,         // an illegal START or STOP inside the byte
  ArbitrationLost,  // another master drove SDA low where this one sent a 1
};

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  // A START or repeated START: every device gets ready for an address byte.
  virtual void start() = 0;
  // The address byte after a START. True: this device acknowledges it and takes part in the
  // transfer; every later byte up to the next START or STOP is its own.
  virtual bool address(std::uint8_t address7, bool read) = 0;
  // A byte from the master to the addressed device. True: the device acknowledges it.
  virtual bool write(std::uint8_t byte) = 0;
  // A byte from the addressed device to the master; `master_acks` is what the master answers in
  // the ninth clock (false for the last byte of a read).
  virtual std::uint8_t read(bool master_acks) = 0;
  // A STOP: the transfer ends.
  virtual void stop() = 0;
  // Asked right after address() or write(): what happened on the wires during that byte.
  virtual I2cLineFault line_fault() const { return I2cLineFault::None; }
  // A part that holds SDA low keeps the bus busy: no START can be made.
  virtual bool holds_sda_low() const { return false; }
};

}  // namespace velmo::sim
