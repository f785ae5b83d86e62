#pragma once
// A small model of the chip's I2C controller with one device behind it, on the fake register bus.
// It acts when the firmware does: setting STA with SI clear puts a START on the bus; clearing SI
// sends the byte written to DAT, receives a byte (after a read address or an acknowledged data
// byte) or, with STO set, puts a STOP on the bus. The device acknowledges the bytes sent as
// scripted. What happens on the bus is kept as text: "S A0+ 00+ Sr A1+ r5A- P" (START, bytes sent
// with + for acknowledged and - for not, repeated START, a byte received, STOP).
//
// A bus held low (a broken part on SDA) is modelled too: once `starts_before_hold` STARTs have
// been made, no START or repeated START ever completes (the status stays 0xF8), and STO set while
// the controller is not master only returns it to idle, with no STOP on the bus. DAT written
// while SI is clear, which the controller forbids, is counted.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "fake-bus.h"

namespace velmo::test {

class FakeI2cController {
 public:
  static constexpr std::uint32_t CONSET = 0x40000000;
  static constexpr std::uint32_t STAT = 0x40000004;
  static constexpr std::uint32_t DAT = 0x40000008;
  static constexpr std::uint32_t SCLH = 0x40000010;
  static constexpr std::uint32_t SCLL = 0x40000014;
  static constexpr std::uint32_t CONCLR = 0x40000018;

  explicit FakeI2cController(FakeBus& bus);

  // The device's answers to the bytes sent, in turn (true = acknowledge); `ack_default` once
  // the script has run out.
  std::deque<bool> acks;
  bool ack_default = true;
  // The bytes the device sends when read, in turn; 0xFF once they have run out.
  std::deque<std::uint8_t> rx;
  // STARTs (and repeated STARTs) that complete before the bus is held low for good; none: never.
  std::optional<unsigned> starts_before_hold;
  // Writes of DAT while SI was clear.
  unsigned dat_writes_with_si_clear = 0;

  // The bus as it went, tokens separated by spaces.
  std::string frames() const;
  void clear_frames() { frames_.clear(); }

 private:
  void start();
  void release();  // SI cleared
  void token(const std::string& t);
  void set_status(std::uint32_t status);
  bool next_ack();

  FakeBus& bus_;
  std::uint32_t control_ = 0;
  std::uint32_t status_ = 0xF8;
  bool in_transfer_ = false;
  bool dat_loaded_ = false;
  unsigned starts_ = 0;
  std::string frames_;
};

}  // namespace velmo::test
