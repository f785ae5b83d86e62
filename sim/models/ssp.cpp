/*
 * Turns register writes into timed SPI frames on the scheduler. Accepted writes to DR, CR1 and
 * CPSR end in try_start(), which moves one frame from the transmit FIFO into shifting_ and
 * schedules finish() for the tick its last bit ends. finish() shows the frame to the attached
 * targets, stores the answer in the receive FIFO and calls try_start() again, so a queue drains
 * without further writes. shifting_ doubles as the busy mark: at most one frame is in flight, with
 * the size, bit time and clock mode it started with.
 */
#include "models/ssp.h"

#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t RORRIS = 1u << 0;
constexpr std::uint32_t TXRIS = 1u << 3;

}  // namespace

Ssp::Ssp(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log,
         std::function<Ticks()> pclk_ticks)
    : scheduler_(&scheduler),
      diagnostics_(&diagnostics),
      log_(&log),
      pclk_ticks_(std::move(pclk_ticks)) {}

void Ssp::report(Severity severity, std::string message) {
  diagnostics_->report(severity, std::string(name()), std::move(message));
}

void Ssp::reset() {
  // A callback left in the scheduler would run finish() on an empty shifting_, or end a later
  // frame too early.
  if (event_) scheduler_->cancel(*event_);
  event_.reset();
  shifting_.reset();
  cr0_ = cr1_ = cpsr_ = imsc_ = 0;
  ris_ = TXRIS;
  tx_.clear();
  rx_.clear();
  reported_stall_ = false;
}

std::uint32_t Ssp::status() const {
  std::uint32_t sr = 0;
  if (tx_.empty()) sr |= TFE;
  if (tx_.size() < kFifoDepth) sr |= TNF;
  if (!rx_.empty()) sr |= RNE;
  if (rx_.size() == kFifoDepth) sr |= RFF;
  // A frame leaves tx_ when it starts, so TFE and BSY are both set while the last one shifts; TFE
  // alone does not mean the port is done.
  if (shifting_ || !tx_.empty()) sr |= BSY;
  return sr;
}

Ticks Ssp::bit_time() const {
  const std::uint32_t prescale = cpsr_;
  // SCR is CR0 bits 15:8. With CPSR 4 and CR0 0x0207, SCR is 2 and a bit lasts 4 × 3 = 12 clock
  // periods.
  return pclk_ticks_() * prescale * (((cr0_ >> 8) & 0xFF) + 1);
}

std::optional<std::uint32_t> Ssp::read(std::uint32_t offset) {
  switch (offset) {
    case DR: {
      if (rx_.empty()) return 0u;  // an empty FIFO reads 0 and stays empty
      const std::uint16_t frame = rx_.front();
      rx_.pop_front();
      return frame;
    }
    case IMSC:
    case RIS:
    case MIS:
      report(Severity::Unimplemented, "SSP0 interrupts are not modelled");
      return peek(offset);
    default:
      return peek(offset);
  }
}

std::optional<std::uint32_t> Ssp::peek(std::uint32_t offset) const {
  switch (offset) {
    case CR0:
      return cr0_;
    case CR1:
      return cr1_;
    case DR:
      return rx_.empty() ? 0u : std::uint32_t{rx_.front()};
    case SR:
      return status();
    case CPSR:
      return cpsr_;
    case IMSC:
      return imsc_;
    case RIS:
      return ris_;
    case MIS:
      return ris_ & imsc_;
    default:
      return std::nullopt;
  }
}

bool Ssp::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case CR0:
      // The frame in flight keeps the settings copied into shifting_; the new CR0 applies from the
      // next frame on.
      if (shifting_) report(Severity::Violation, "CR0 written while a frame is being shifted");
      cr0_ = value & 0xFFFF;
      if ((cr0_ & 0xF) < 3) {
        report(Severity::Violation, "CR0 DSS " + std::to_string(cr0_ & 0xF) +
                                        " asks for a frame of " + std::to_string((cr0_ & 0xF) + 1) +
                                        " bits; the port takes 4 to 16 (DSS 3 to 15)");
      }
      if (((cr0_ >> 4) & 3) != 0) {
        report(Severity::Unimplemented, "TI and Microwire frame formats are not modelled");
      }
      return true;
    case CR1: {
      const std::uint32_t next = value & 0xF;
      // Judged by the old SSE: a write that clears SSE and flips MS together is reported, one that
      // sets both from a disabled port is not.
      if ((cr1_ & SSE) && ((cr1_ ^ next) & MS)) {
        report(Severity::Violation, "CR1 MS changed while the port is enabled");
      }
      cr1_ = next;
      if (cr1_ & MS) report(Severity::Unimplemented, "SSP0 slave mode is not modelled");
      try_start();
      return true;
    }
    case DR:
      // The frame being shifted no longer counts here, so nine can be outstanding: one on the wire
      // and eight queued.
      if (tx_.size() == kFifoDepth) {
        report(Severity::Violation, "DR written with the transmit FIFO full: the frame is lost");
        return true;
      }
      // The frame is cut to the size in force now, not when it starts: with DSS 7, 0x1A5 is queued
      // as 0xA5.
      tx_.push_back(static_cast<std::uint16_t>(value & frame_mask()));
      try_start();
      return true;
    case CPSR:
      if (shifting_) report(Severity::Violation, "CPSR written while a frame is being shifted");
      // Bit 0 always reads 0: the prescaler is even.
      cpsr_ = value & 0xFE;
      if (value & 1u) {
        report(Severity::Violation, "CPSR " + std::to_string(value & 0xFF) +
                                        " is odd; bit 0 always reads 0, so the prescaler is " +
                                        std::to_string(cpsr_));
      }
      // A new prescaler allows one more stall report if the queued frame still cannot go.
      reported_stall_ = false;
      try_start();
      return true;
    case IMSC:
      report(Severity::Unimplemented, "SSP0 interrupts are not modelled");
      imsc_ = value & 0xF;
      return true;
    case ICR:
      report(Severity::Unimplemented, "SSP0 interrupts are not modelled");
      // Only bits 0 and 1 can be cleared; TXRIS stays whatever is written.
      ris_ &= ~(value & 0x3);
      return true;
    case SR:
    case RIS:
    case MIS:
      report(Severity::Violation, "read-only register at " + hex(offset, 3) + " written");
      return true;
    default:
      return false;
  }
}

void Ssp::try_start() {
  if (shifting_ || tx_.empty() || !(cr1_ & SSE) || (cr1_ & MS)) return;
  const Ticks pclk = pclk_ticks_();
  if (pclk == 0 || cpsr_ == 0) {
    // try_start() runs on many writes, so the flag keeps one stall from being reported again for
    // each queued frame. The frame stays in tx_ until a later call finds a clock.
    if (!reported_stall_) {
      reported_stall_ = true;
      report(Severity::Violation, pclk == 0 ? "frame queued but the SSP0 clock is off"
                                            : "frame queued with CPSR below 2: no bit clock");
    }
    return;
  }
  // The check is optional, and a failed one only reports: the frame still goes out.
  if (pins_routed && !pins_routed()) {
    report(Severity::Violation,
           "frame sent with MOSI and SCK (P0_9, P0_10) not given to SSP0 in IOCON");
  }
  const Ticks bit = bit_time();
  const int bits = frame_bits() < 4 ? 4 : frame_bits();
  const Ticks now = scheduler_->now();
  shifting_ = Frame{now,
                    now + static_cast<Ticks>(bits) * bit,
                    tx_.front(),
                    bits,
                    bit,
                    (cr0_ & 0x40) != 0,
                    (cr0_ & 0x80) != 0};
  tx_.pop_front();
  event_ = scheduler_->schedule_at(shifting_->end, [this] {
    // Cleared before finish(), which may start the next frame and store its event here; clearing
    // afterwards would lose that id, and reset() could not cancel it.
    event_.reset();
    finish();
  });
}

void Ssp::finish() {
  const Frame frame = *shifting_;
  // Emptied before try_start() below, which returns at once while a frame is held here.
  shifting_.reset();
  const std::uint16_t mask = static_cast<std::uint16_t>((1u << frame.bits) - 1);
  std::uint16_t miso = mask;  // nothing drives MISO: the line reads high
  if (cr1_ & LBM) {
    miso = frame.mosi;
  } else {
    const SpiFrameOnWire wire{frame.begin, frame.end,  frame.mosi,
                              frame.bits,  frame.cpol, frame.cpha};
    // Each target sees the frame and checks its own select line; if several drive MISO, the last
    // one attached wins.
    for (SpiTarget* target : targets_) {
      if (const auto driven = target->transfer(wire)) miso = *driven & mask;
    }
    log_->spi.push_back({.begin = frame.begin,
                         .end = frame.end,
                         .bit_time = frame.bit_time,
                         .mosi = static_cast<std::uint8_t>(frame.mosi),
                         .miso = static_cast<std::uint8_t>(miso),
                         .cpol = frame.cpol,
                         .cpha = frame.cpha});
  }
  // On overrun the eight older frames stay and the new one is dropped, though the targets have
  // already acted on it.
  if (rx_.size() == kFifoDepth) {
    ris_ |= RORRIS;
    report(Severity::Violation, "receive FIFO overrun: the frame is lost");
  } else {
    rx_.push_back(miso);
  }
  try_start();
}

}  // namespace velmo::sim
