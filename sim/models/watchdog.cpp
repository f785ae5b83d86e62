/*
 * Models a down counter without ticking it: the count, the time it was loaded and the clock rate
 * are kept, the present value is worked out on demand, and one scheduled event stands for the
 * time-out. Writing 0xAA then 0x55 to WDFEED loads the counter and puts the mode bits into force.
 * A time-out or a broken feed sequence ends in time_out(), which asks for a chip reset or raises
 * the interrupt. Whatever changes the count or the rate must reschedule the event.
 */
#include "models/watchdog.h"

#include <algorithm>
#include <string>

#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t kFeedFirst = 0xAA;
constexpr std::uint32_t kFeedSecond = 0x55;
constexpr std::uint32_t kModeBits = Watchdog::WDEN | Watchdog::WDRESET;
constexpr std::uint32_t kModReserved = 0xF0;

std::string_view register_name(std::uint32_t offset) {
  switch (offset) {
    case Watchdog::WDMOD:
      return "WDMOD";
    case Watchdog::WDTC:
      return "WDTC";
    case Watchdog::WDFEED:
      return "WDFEED";
    default:
      return "WDTV";
  }
}

// register_name() relies on this check, since it calls any offset it does not know WDTV.
bool is_register(std::uint32_t offset) { return offset <= Watchdog::WDTV && offset % 4 == 0; }

}  // namespace

Watchdog::Watchdog(Scheduler& scheduler, Diagnostics& diagnostics)
    : scheduler_(&scheduler), diagnostics_(&diagnostics) {}

// resetting_chip_ is used up here, so a later reset from another source clears WDTOF. The reset
// event is told last, once the mode and the event are gone.
void Watchdog::reset() {
  cancel_time_out();
  // WDTOF is the one trace a watchdog reset leaves in the block (UM10375 Table 290).
  wdmod_ = std::exchange(resetting_chip_, false) ? WDTOF : 0u;
  mode_ = 0;
  wdtc_ = kMinCount;
  feed_armed_ = false;
  running_ = false;
  loaded_count_ = kMinCount;
  loaded_at_ = 0;
  rate_ = {};
  interrupt.lower();
  tell_reset_event();
}

// With 1000 loaded and 400 prescaled counts gone this gives 600; from 1000 counts on it stays at
// 0.
std::uint32_t Watchdog::count_now() const {
  if (!running_ || !rate_.running()) return loaded_count_;
  const std::uint64_t counts = rate_.cycles_in(scheduler_->now() - loaded_at_) / kPrescale;
  return counts >= loaded_count_ ? 0u : loaded_count_ - static_cast<std::uint32_t>(counts);
}

std::optional<std::uint32_t> Watchdog::peek(std::uint32_t offset) const {
  switch (offset) {
    case WDMOD:
      return wdmod_;
    case WDTC:
      return wdtc_;
    case WDFEED:
      return 0u;  // write-only
    case WDTV:
      return count_now();
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> Watchdog::read(std::uint32_t offset) {
  if (!is_register(offset)) return std::nullopt;
  // Comes before the value is taken, so in interrupt mode a WDMOD read that breaks a feed already
  // shows WDTOF and WDINT. Reading WDFEED breaks it too.
  if (feed_armed_) break_feed("a read of " + std::string(register_name(offset)));
  if (offset == WDFEED) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "WDFEED is write-only; the read gives 0");
  }
  return peek(offset);
}

bool Watchdog::write(std::uint32_t offset, std::uint32_t value) {
  if (!is_register(offset)) return false;
  if (offset == WDFEED) {
    const std::uint32_t feed_value = value & 0xFF;
    if (feed_armed_ && feed_value == kFeedSecond) {
      feed_armed_ = false;
      feed();
    } else if (feed_armed_) {
      // A second 0xAA lands here as well: it breaks the sequence and does not start a new one.
      break_feed("WDFEED written " + hex(feed_value, 2));
    } else {
      // A second byte without the first is no feed, and no error either.
      feed_armed_ = feed_value == kFeedFirst;
    }
    return true;
  }
  if (feed_armed_) break_feed("a write of " + std::string(register_name(offset)));
  switch (offset) {
    // Changes only wdmod_; the watchdog acts on mode_, which takes these bits at the next valid
    // feed.
    case WDMOD:
      if (value & kModReserved) {
        diagnostics_->report(Severity::Violation, std::string(name()),
                             "WDMOD written with reserved bits 7:4 set (" + hex(value) + ")");
      }
      // WDEN and WDRESET are set only; WDTOF is cleared by writing 0 (an assumption, see the
      // header); WDINT is read only.
      wdmod_ |= value & kModeBits;
      if ((value & WDTOF) == 0) wdmod_ &= ~WDTOF;
      return true;
    case WDTC:
      // Smaller values are raised to the minimum. The running counter is untouched until a feed
      // loads this.
      wdtc_ = std::max(value & kCountMask, kMinCount);
      return true;
    default:  // WDTV
      diagnostics_->report(Severity::Violation, std::string(name()),
                           "WDTV is read-only; the write is ignored");
      return true;
  }
}

void Watchdog::feed() {
  mode_ = wdmod_ & kModeBits;
  if ((mode_ & WDEN) == 0) return;  // not enabled: a feed does nothing
  loaded_count_ = wdtc_;
  loaded_at_ = scheduler_->now();
  rate_ = clock();
  running_ = true;
  if (!rate_.running()) {
    diagnostics_->report(Severity::Note, std::string(name()),
                         "fed with no WDCLK (WDTCLKDIV 0, or its source stopped): the counter "
                         "stands and does not time out");
  }
  schedule_time_out();
}

void Watchdog::break_feed(std::string_view access) {
  feed_armed_ = false;
  // Tests mode_, not wdmod_: WDEN written but not yet fed does not count as enabled.
  if ((mode_ & WDEN) == 0) return;  // before the first valid feed errors are ignored
  diagnostics_->report(Severity::Note, std::string(name()),
                       "feed sequence broken after 0xAA by " + std::string(access) + ": " +
                           ((mode_ & WDRESET) ? "the chip is reset" : "the interrupt is raised"));
  time_out();
}

void Watchdog::time_out() {
  // Needed when a broken feed leads here with the event still pending.
  cancel_time_out();
  wdmod_ |= WDTOF | WDINT;
  // In interrupt mode the counter stands at 0 until the next valid feed (an assumption).
  loaded_count_ = 0;
  running_ = false;
  tell_reset_event();
  if (mode_ & WDRESET) {
    // Set before the request, so that reset() finds it even if it runs within the call.
    resetting_chip_ = true;
    request_chip_reset();
  } else {
    interrupt.raise();
  }
}

void Watchdog::clock_changed() {
  const ClockRate now_rate = clock();
  if (!running_ || now_rate == rate_) {
    rate_ = now_rate;
    return;
  }
  // The count so far at the old rate, the rest at the new one.
  loaded_count_ = count_now();
  loaded_at_ = scheduler_->now();
  rate_ = now_rate;
  schedule_time_out();
}

void Watchdog::schedule_time_out() {
  cancel_time_out();
  if (running_ && rate_.running()) {
    // The counter reaches 0 after loaded_count_ counts and times out one count later, so 999
    // loaded takes 1000 prescaled counts. The 64-bit product cannot wrap at 32 bits.
    time_out_at_ = loaded_at_ + rate_.ticks_for(kPrescale * (std::uint64_t{loaded_count_} + 1));
    time_out_event_ = scheduler_->schedule_at(*time_out_at_, [this] {
      time_out_event_.reset();
      time_out();
    });
  }
  tell_reset_event();
}

void Watchdog::tell_reset_event() {
  // True only while a time-out is scheduled that would reset the chip, not merely raise the
  // interrupt.
  event_may_reset(time_out_event_.has_value() && (mode_ & WDRESET) != 0);
}

// Does not call tell_reset_event(); callers do so once the mode and the event are settled.
void Watchdog::cancel_time_out() {
  if (time_out_event_) scheduler_->cancel(*time_out_event_);
  time_out_event_.reset();
  time_out_at_.reset();
}

}  // namespace velmo::sim
