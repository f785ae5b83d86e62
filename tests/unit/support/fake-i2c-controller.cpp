/*
 * Runs the I2C controller as a state machine driven by register writes. Setting STA may start a
 * transfer; clearing SI performs the next step, chosen by the current status and by whether DAT
 * was loaded. Each completed step sets a new status and raises SI again.
 */
#include "fake-i2c-controller.h"

#include <cstdio>

namespace velmo::test {
namespace {
constexpr std::uint32_t AA = 0x04;
constexpr std::uint32_t SI = 0x08;
constexpr std::uint32_t STO = 0x10;
constexpr std::uint32_t STA = 0x20;

std::string byte_token(const char* prefix, std::uint32_t byte, bool ack) {
  char text[8];
  std::snprintf(text, sizeof text, "%s%02X%c", prefix, byte & 0xFF, ack ? '+' : '-');
  return text;
}
}  // namespace

FakeI2cController::FakeI2cController(FakeBus& bus) : bus_(bus) {
  bus_.reg(STAT, status_).reg(DAT).reg(SCLH).reg(SCLL).reg(CONSET).reg(CONCLR);
  // The handlers capture this, so the controller must outlive any write to these registers.
  bus_.on_write(CONSET, [this](std::uint32_t written, std::uint32_t) {
    control_ |= written;
    if ((written & STA) != 0 && (control_ & SI) == 0) start();
    // Becomes the register's value, so a poll of CONSET sees the SI that start() raised.
    return control_;
  });
  bus_.on_write(CONCLR, [this](std::uint32_t written, std::uint32_t) {
    const bool releases = (written & SI) != 0;
    control_ &= ~(written & ~STO);  // STO cannot be cleared from here
    if (releases) release();
    // Must follow release(), which may raise SI again or drop STO; CONSET would otherwise read
    // back stale bits.
    bus_.reg(CONSET, control_);
    return written;
  });
  bus_.on_write(DAT, [this](std::uint32_t written, std::uint32_t) {
    if ((control_ & SI) == 0) ++dat_writes_with_si_clear;
    dat_loaded_ = true;
    return written;
  });
}

std::string FakeI2cController::frames() const { return frames_; }

void FakeI2cController::token(const std::string& t) {
  if (!frames_.empty()) frames_ += ' ';
  frames_ += t;
}

void FakeI2cController::set_status(std::uint32_t status) {
  status_ = status;
  bus_.reg(STAT, status);
}

bool FakeI2cController::next_ack() {
  if (acks.empty()) return ack_default;
  const bool ack = acks.front();
  acks.pop_front();
  return ack;
}

void FakeI2cController::start() {
  // SI stays clear here, so firmware polling for it sees no progress.
  if (starts_before_hold && starts_ >= *starts_before_hold) return;  // the bus is held low
  ++starts_;
  token(in_transfer_ ? "Sr" : "S");
  set_status(in_transfer_ ? 0x10 : 0x08);
  in_transfer_ = true;
  dat_loaded_ = false;
  control_ |= SI;
}

void FakeI2cController::release() {
  const bool loaded = dat_loaded_;
  // One load serves one step: clearing SI again without a new DAT write sends nothing.
  dat_loaded_ = false;
  if ((control_ & STO) != 0) {
    if (in_transfer_) token("P");  // not master: STO only returns the controller to idle
    control_ &= ~STO;
    in_transfer_ = false;
    set_status(0xF8);
    return;
  }
  const std::uint32_t byte = bus_.value(DAT) & 0xFF;
  if (loaded && (status_ == 0x08 || status_ == 0x10)) {  // the address byte
    const bool ack = next_ack();
    token(byte_token("", byte, ack));
    // Bit 0 of the address picks the direction: A1 acknowledged gives 0x40 (receive), A0 gives
    // 0x18 (send).
    if ((byte & 1) != 0) {
      set_status(ack ? 0x40 : 0x48);
    } else {
      set_status(ack ? 0x18 : 0x20);
    }
    control_ |= SI;
  } else if (loaded && (status_ == 0x18 || status_ == 0x28)) {  // a data byte
    const bool ack = next_ack();
    token(byte_token("", byte, ack));
    set_status(ack ? 0x28 : 0x30);
    control_ |= SI;
  } else if (!loaded && (status_ == 0x40 || status_ == 0x50)) {  // receive one byte
    std::uint8_t in = 0xFF;
    if (!rx.empty()) {
      in = rx.front();
      rx.pop_front();
    }
    // Goes through reg(), not a bus write, so the DAT handler does not take it for a byte to send.
    bus_.reg(DAT, in);
    // AA must be settled by the time SI is cleared. For 0x5A, AA set gives "r5A+" and 0x50; AA
    // clear gives "r5A-" and 0x58, after which no more bytes are received.
    const bool ack = (control_ & AA) != 0;
    token(byte_token("r", in, ack));
    set_status(ack ? 0x50 : 0x58);
    control_ |= SI;
  }
}

}  // namespace velmo::test
