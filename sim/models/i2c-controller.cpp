/*
 * Turns register writes into timed bus steps and logs each finished step. A CONSET write with STA
 * starts the first one; control then goes round from begin() to finish(), which sets SI and waits
 * for software, and, once CONCLR clears SI, through release() and choose_step(), which picks the
 * next step from status_ and the control bits. At most one scheduled callback is pending, with its
 * id in event_, while phase_ says what the controller is doing or waiting for. Attached devices
 * hear of a step at its end, in finish(), not when it begins.
 */
#include "models/i2c-controller.h"

#include <string>
#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

// DATA_BUFFER lies inside the ADR1 to MASK3 range but is left out because peek() answers it from
// data_. Accepted offsets are multiples of 4 from 0x0C to 0x3C, so offset / 4 gives 3 to 15 and
// stays inside slave_regs_.
bool is_slave_register(std::uint32_t offset) {
  return offset == I2cController::ADR0 || offset == I2cController::MMCTRL ||
         (offset >= I2cController::ADR1 && offset <= I2cController::MASK3 &&
          offset != I2cController::DATA_BUFFER && offset % 4 == 0);
}

}  // namespace

I2cController::I2cController(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log,
                             std::function<Ticks()> pclk_ticks)
    : scheduler_(&scheduler),
      diagnostics_(&diagnostics),
      log_(&log),
      pclk_ticks_(std::move(pclk_ticks)) {}

void I2cController::report(Severity severity, std::string message) {
  diagnostics_->report(severity, std::string(name()), std::move(message));
}

void I2cController::reset() {
  // Left pending, the callback would fire after the reset and finish a step that no longer exists.
  // The devices stay attached and are not told of the reset.
  if (event_) scheduler_->cancel(*event_);
  event_.reset();
  control_ = 0;
  status_ = kIdleStatus;
  data_ = 0;
  sclh_ = 4;
  scll_ = 4;
  for (auto& r : slave_regs_) r = 0;
  phase_ = Phase::Idle;
  addressed_ = nullptr;
}

// The clock period is asked for on each call, so a changed clock or SCLL counts from the next
// duration worked out; a step already scheduled keeps its length.
Ticks I2cController::scl_low() const { return scll_ * pclk_ticks_(); }
Ticks I2cController::scl_high() const { return sclh_ * pclk_ticks_(); }

std::optional<std::uint32_t> I2cController::read(std::uint32_t offset) {
  if (offset == CONCLR) report(Severity::Violation, "CONCLR is write-only; the read gives 0");
  return peek(offset);
}

std::optional<std::uint32_t> I2cController::peek(std::uint32_t offset) const {
  switch (offset) {
    case CONSET:
      return control_;
    case STAT:
      return status_;
    case DAT:
      return data_;
    case SCLH:
      return sclh_;
    case SCLL:
      return scll_;
    case CONCLR:
      return 0u;
    case DATA_BUFFER:
      return data_;
    default:
      if (is_slave_register(offset)) return slave_regs_[offset / 4];
      return std::nullopt;
  }
}

bool I2cController::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case CONSET: {
      if (value & 0x3) {
        report(Severity::Violation, "CONSET written with reserved bits 1:0 set (" +
                                        hex(value & 0x3) + "); they must not be written 1");
      }
      const std::uint32_t set = value & (AA | SI | STO | STA | I2EN);
      if ((set & SI) && !(control_ & SI)) {
        report(Severity::Violation, "SI set through CONSET; only the controller sets it");
      }
      control_ |= set;
      // From here on the accumulated control_ is tested, not the bits of this write. STA written
      // while I2EN is clear is therefore kept, and a later write of I2EN alone sends the START.
      if (!(control_ & I2EN)) return true;
      if ((control_ & STO) && (phase_ == Phase::Idle || phase_ == Phase::WaitingForBus)) {
        control_ &= ~STO;  // not master: no STOP
      }
      if ((control_ & STA) && phase_ == Phase::Idle) {
        if (scll_ < 4 || sclh_ < 4) report(Severity::Violation, "SCLH or SCLL below 4");
        if (pins_routed && !pins_routed()) {
          report(Severity::Violation,
                 "START with SCL and SDA (P0_4, P0_5) not given to the I2C "
                 "block in IOCON");
        } else if (pins_in_i2c_mode && !pins_in_i2c_mode()) {
          report(Severity::Violation,
                 "START with SCL or SDA (P0_4, P0_5) not in standard/fast-mode I2C (IOCON "
                 "I2CMODE bits 9:8 not 0): the pads lack their I2C drivers and filter");
        }
        if (bus_held()) {
          phase_ = Phase::WaitingForBus;  // SDA low: the bus never becomes free
        } else {
          begin(Step::Start, scheduler_->now(), scl_high());
        }
      } else if ((control_ & (STA | STO)) && phase_ == Phase::Waiting) {
        // SI is already clear in this phase, so no CONCLR write could get the transfer moving
        // again; setting STA or STO has to do it.
        release();
      }
      return true;
    }
    case CONCLR: {
      if ((value & 0x90) && !noted_reserved_bit_) {
        noted_reserved_bit_ = true;
        report(Severity::Note, "CONCLR written with reserved bits set (" + hex(value & 0x90) +
                                   "): no effect; the manual marks them reserved but does not "
                                   "ask for 0 there, so this is not a fault");
      }
      // STO is not in the mask. A write of 0x38 gives 0x28: SI and STA are cleared, and a STOP
      // requested just before stays pending.
      const std::uint32_t cleared = value & (AA | SI | STA | I2EN);
      // Must be worked out before control_ changes: only an SI that was really set may release the
      // bus, so clearing it twice does not start two steps.
      const bool si_cleared = (cleared & SI) && (control_ & SI);
      control_ &= ~cleared;
      if (cleared & I2EN) {
        // Nothing has been sent yet in this phase, so giving up the wait is not reported as a
        // broken transfer.
        if (phase_ == Phase::WaitingForBus) phase_ = Phase::Idle;
        if (phase_ != Phase::Idle) {
          report(Severity::Violation, "I2EN cleared in the middle of a transfer");
          abort_transfer();
        }
        // The mask above cannot clear STO, so a pending one is dropped here, with or without a
        // transfer to abort.
        control_ &= ~STO;
        return true;
      }
      if (si_cleared && phase_ == Phase::Holding) release();
      if ((cleared & STA) && phase_ == Phase::WaitingForBus) phase_ = Phase::Idle;
      return true;
    }
    case DAT:
      if (!(control_ & SI)) report(Severity::Violation, "DAT written while SI is clear");
      data_ = static_cast<std::uint8_t>(value);
      return true;
    case SCLH:
      sclh_ = value & 0xFFFF;
      return true;
    case SCLL:
      scll_ = value & 0xFFFF;
      return true;
    case STAT:
      report(Severity::Violation, "STAT is read-only; the write is ignored");
      return true;
    default:
      if (!is_slave_register(offset)) return false;
      slave_regs_[offset / 4] = value;
      if (value != 0) report(Severity::Unimplemented, "slave and monitor modes are not modelled");
      return true;
  }
}

// SI was cleared (or STA/STO set while waiting): SCL stays low for SCLL, then the controller acts
// on the control bits as they stand.
void I2cController::release() {
  // status_ is left alone here because choose_step() still needs the result of the last step.
  // Control bits written during this phase change only control_, and count when the callback runs.
  phase_ = Phase::Releasing;
  release_time_ = scheduler_->now();
  event_ = scheduler_->schedule_in(scl_low(), [this] {
    event_.reset();
    choose_step();
  });
}

void I2cController::choose_step() {
  const Ticks low = scl_low();
  const Ticks high = scl_high();
  const Ticks at = release_time_;
  const Ticks done = scheduler_->now() - at;  // the SCL low period already spent
  const bool sta = control_ & STA;
  const bool sto = control_ & STO;
  if (status_ == 0x00 || status_ == 0x38) {
    // The bus was lost: a not-addressed slave now. STO only clears (no STOP on the bus); STA
    // asks for a new START once the bus is free.
    control_ &= ~STO;
    status_ = kIdleStatus;
    phase_ = Phase::Idle;
    if (sta && !bus_held()) begin(Step::Start, scheduler_->now(), scl_high());
    if (sta && bus_held()) phase_ = Phase::WaitingForBus;
    return;
  }
  // STO is tested before STA so that, with both set, the STOP goes out first; STA stays set and
  // finish() then begins the new START.
  if (sto) {
    begin(Step::Stop, at, low + high - done);
    return;
  }
  if (sta) {
    begin(Step::RepeatedStart, at, low + 2 * high - done);
    return;
  }
  // Durations count from the release, so the time already spent is taken off. With SCLL and SCLH
  // both 4, a byte takes 9 × 8 = 72 clock periods: 4 have passed, 68 are left.
  const Ticks byte_time = 9 * (low + high) - done;
  switch (status_) {
    case 0x08:
    case 0x10:
      begin(Step::Address, at, byte_time);
      return;
    case 0x18:
    case 0x20:
    case 0x28:
    case 0x30:
      begin(Step::Send, at, byte_time);
      return;
    case 0x40:
    case 0x50:
      begin(Step::Receive, at, byte_time);
      return;
    default:
      phase_ = Phase::Waiting;
      return;  // 0x48, 0x58: only STA or STO moves on
  }
}

// begin_time is only for the log and may lie in the past, as it is the release time for steps that
// follow one. The duration counts from now.
void I2cController::begin(Step step, Ticks begin_time, Ticks duration) {
  phase_ = Phase::Busy;
  status_ = kIdleStatus;
  event_ = scheduler_->schedule_in(duration, [this, step, begin_time] {
    // Cleared before finish(), which may begin a START after a STOP and store a new id; clearing
    // it afterwards would lose that id and leave the START impossible to cancel.
    event_.reset();
    finish(step, begin_time);
  });
}

void I2cController::finish(Step step, Ticks begin_time) {
  I2cEvent event{};
  event.begin = begin_time;
  event.end = scheduler_->now();
  event.scl_high = static_cast<std::uint32_t>(scl_high());
  event.scl_low = static_cast<std::uint32_t>(scl_low());
  switch (step) {
    case Step::Start:
    case Step::RepeatedStart:
      event.kind = step == Step::Start ? I2cEvent::Kind::Start : I2cEvent::Kind::RepeatedStart;
      status_ = step == Step::Start ? 0x08 : 0x10;
      addressed_ = nullptr;
      for (I2cTarget* t : targets_) t->start();
      break;
    case Step::Address: {
      const bool read = data_ & 1u;
      addressed_ = nullptr;
      for (I2cTarget* t : targets_) {
        // A data_ of 0xA1 splits into address 0x50 with read true, and an acknowledge gives status
        // 0x40. The search ends at the first device that answers, so with duplicate addresses the
        // one attached first wins.
        if (t->address(static_cast<std::uint8_t>(data_ >> 1), read)) {
          addressed_ = t;
          break;
        }
      }
      event.kind = I2cEvent::Kind::Byte;
      event.value = data_;
      event.acked = addressed_ != nullptr;
      if (read) {
        status_ = event.acked ? 0x40 : 0x48;
      } else {
        status_ = event.acked ? 0x18 : 0x20;
      }
      // Runs after the normal status is set because a line fault overrides it. Each device is
      // asked, not just the addressed one, as a fault on the wires can come from a device that did
      // not acknowledge.
      for (I2cTarget* t : targets_) lose_bus(t->line_fault(), event);
      break;
    }
    case Step::Send:
      event.kind = I2cEvent::Kind::Byte;
      event.value = data_;
      event.acked = addressed_ != nullptr && addressed_->write(data_);
      status_ = event.acked ? 0x28 : 0x30;
      for (I2cTarget* t : targets_) lose_bus(t->line_fault(), event);
      break;
    case Step::Receive: {
      // The device is told the answer as well, so it can know whether the master wants another
      // byte. Line faults are not asked for after a received byte.
      const bool ack = control_ & AA;
      data_ = addressed_ != nullptr ? addressed_->read(ack) : 0xFF;
      event.kind = I2cEvent::Kind::Byte;
      event.value = data_;
      event.from_master = false;
      event.acked = ack;
      status_ = ack ? 0x50 : 0x58;
      break;
    }
    case Step::Stop:
      event.kind = I2cEvent::Kind::Stop;
      // A STOP logs itself and returns early: the common ending below would set SI and hold the
      // bus, but a STOP leaves the controller idle with SI clear.
      log_->i2c.push_back(event);
      for (I2cTarget* t : targets_) t->stop();
      addressed_ = nullptr;
      control_ &= ~STO;
      status_ = kIdleStatus;
      phase_ = Phase::Idle;
      if (control_ & STA) begin(Step::Start, scheduler_->now(), scl_high());  // STOP then START
      return;
  }
  log_->i2c.push_back(event);
  control_ |= SI;
  phase_ = Phase::Holding;
}

bool I2cController::bus_held() const {
  for (const I2cTarget* t : targets_) {
    if (t->holds_sda_low()) return true;
  }
  return false;
}

void I2cController::lose_bus(I2cLineFault fault, I2cEvent& event) {
  if (fault == I2cLineFault::None) return;
  status_ = fault == I2cLineFault::BusError ? 0x00 : 0x38;
  // The caller logs the event after this, so the log shows the byte as not acknowledged even if
  // the device took it.
  event.acked = false;
  addressed_ = nullptr;  // the lines are let go: the transfer is over for every device
}

// The devices get a stop() so that none is left in the middle of a transfer, but no STOP event is
// logged. SI is cleared here because the CONCLR write may have named only I2EN.
void I2cController::abort_transfer() {
  if (event_) scheduler_->cancel(*event_);
  event_.reset();
  for (I2cTarget* t : targets_) t->stop();
  addressed_ = nullptr;
  status_ = kIdleStatus;
  phase_ = Phase::Idle;
  control_ &= ~SI;
}

}  // namespace velmo::sim
