/*
 * Works out the count from elapsed time and schedules events for the next effects. count_ holds
 * for the time anchor_; current() and catch_up() move it on by whole PCLK edges, and reschedule()
 * aims match_event_ at the next acting match. on_match() hands the matching channels to match(),
 * which drives outputs, marks a reset and queues flags and a stop for flag_event_. In counter mode
 * set_capture_input() moves the count edge by edge and calls match() itself. A change of settings
 * needs catch_up() before it and reschedule() after it, as write() does.
 */
#include "models/counter-timer.h"

#include <memory>
#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

// These three test a channel's MCR field after mcr_of() has shifted it down: MR1's reset, for
// instance, is MCR bit 3 × 1 + 1 = 4.
constexpr std::uint32_t kMatchInterrupt = 1u;  // MCR MRnI
constexpr std::uint32_t kMatchReset = 2u;      // MRnR
constexpr std::uint32_t kMatchStop = 4u;       // MRnS
constexpr std::uint32_t kModeMask = 3u;        // CTCR CTM
constexpr std::uint32_t kInputMask = 0xCu;     // CTCR CIS

// The "timer" channel's entries: fields are the kind, the timer (CounterTimerConfig::index),
// the channel and the value (TC at a match, CR0 at a capture).
constexpr std::uint32_t kEventMatch = 0;
constexpr std::uint32_t kEventCapture = 1;

// Reads the four fields in the order log_event() stores them: {0, 1, 0, 99} traces as "CT16B1
// match MR0 TC 99" and is labelled "MR0".
class TimerEventFormat final : public RecordFormat {
 public:
  std::string_view name() const override { return CounterTimer::kChannel; }
  std::string trace(const LogRecord& r) const override {
    const std::string timer = timer_name(r.fields[1]);
    if (r.fields[0] == kEventCapture) return timer + " capture CR0 " + std::to_string(r.fields[3]);
    return timer + " match MR" + std::to_string(r.fields[2]) + " TC " + std::to_string(r.fields[3]);
  }
  std::string label(const LogRecord& r) const override {
    return (r.fields[0] == kEventCapture ? "cap" : "MR" + std::to_string(r.fields[2]));
  }

 private:
  static std::string timer_name(std::uint32_t index) {
    static constexpr std::string_view kNames[] = {"CT16B0", "CT16B1", "CT32B0", "CT32B1"};
    return index < 4 ? std::string(kNames[index]) : "timer " + std::to_string(index);
  }
};

}  // namespace

// The services are held as pointers, not references, so that the timer stays assignable, which
// ModelDevice::restore() relies on.
CounterTimer::CounterTimer(const CounterTimerConfig& config, Scheduler& scheduler,
                           Diagnostics& diagnostics, BusLog& log, std::function<Ticks()> pclk_ticks)
    : config_(config),
      scheduler_(&scheduler),
      diagnostics_(&diagnostics),
      log_(&log),
      pclk_ticks_(std::move(pclk_ticks)) {}

void CounterTimer::report(Severity severity, std::string message) {
  diagnostics_->report(severity, std::string(name()), std::move(message));
}

// An engaged optional means its event is still pending; each callback empties its own first, so a
// spent id is not cancelled here.
void CounterTimer::cancel_events() {
  for (auto* event : {&match_event_, &flag_event_, &cycle_event_}) {
    if (*event) scheduler_->cancel(**event);
    event->reset();
  }
}

// Events go first, so none fires into the cleared state. Outputs fall through set_output(), which
// logs the pin change. capture_level_ is kept, as it follows the outside driver.
void CounterTimer::reset() {
  cancel_events();
  for (unsigned n = 0; n < 4; ++n) set_output(n, false);
  tcr_ = pr_ = mcr_ = ccr_ = cr0_ = emr_ = ctcr_ = pwmc_ = 0;
  mr_ = {};
  count_ = {};
  anchor_ = period_ = 0;
  stopping_ = pending_stop_ = false;
  pending_flags_ = 0;
  if (std::exchange(ir_, 0) != 0) interrupt.lower();
}

// Channels that fail this are not scheduled or matched. EMR's action fields start at bit 4, two
// bits each: 0x40 gives channel 1 the action 1 (clear).
bool CounterTimer::acts(unsigned n) const {
  return mcr_of(n) != 0 || ((emr_ >> (4 + 2 * n)) & 3u) != 0 || ((pwmc_ >> n) & 1u) != 0;
}

bool CounterTimer::counting_pclk() const {
  return (tcr_ & CEN) && !(tcr_ & CRESET) && !stopping_ && (ctcr_ & kModeMask) == 0;
}

// PC counts PCLKs up to PR; the next PCLK increments TC and clears PC (UM10375 §15.8.5). A PC
// written above PR counts on through its wrap first.
std::uint64_t CounterTimer::edges_to(const Count& c) const {
  if (c.pc <= pr_) return std::uint64_t{pr_} - c.pc + 1;
  return (std::uint64_t{1} << 32) - c.pc + pr_ + 1;
}

// With PR 3, PC 1 and TC 5, ten edges: the first three bring TC to 6, the other seven make one
// more period of 4 and leave PC 3, so TC is 7. With a reset pending the first increment loads 0
// instead, and TC ends at 1.
CounterTimer::Count CounterTimer::advanced(Count c, std::uint64_t edges) const {
  const std::uint64_t first = edges_to(c);
  if (edges < first) {
    c.pc = static_cast<std::uint32_t>(c.pc + edges);
    return c;
  }
  edges -= first;
  const std::uint64_t period = std::uint64_t{pr_} + 1;
  std::uint64_t increments = 1 + edges / period;
  c.pc = static_cast<std::uint32_t>(edges % period);
  if (c.reset_pending) {
    c.tc = 0;
    c.reset_pending = false;
    --increments;
  }
  c.tc = static_cast<std::uint32_t>((c.tc + increments) & mask());
  return c;
}

// The same sum as catch_up() without storing it, so peek() can stay const.
CounterTimer::Count CounterTimer::current() const {
  if (period_ == 0) return count_;
  return advanced(count_, (scheduler_->now() - anchor_) / period_);
}

void CounterTimer::catch_up() {
  if (period_ == 0) return;
  const std::uint64_t edges = (scheduler_->now() - anchor_) / period_;
  count_ = advanced(count_, edges);
  // Moves by whole periods, not to now, to keep the part of a PCLK already spent: anchor 100,
  // period 10 and now 137 give three edges and anchor 130.
  anchor_ += edges * period_;
}

// The next match that does something, scheduled at its PCLK edge.
void CounterTimer::reschedule() {
  if (match_event_) scheduler_->cancel(*match_event_);
  match_event_.reset();
  const Ticks pclk = counting_pclk() ? pclk_ticks_() : 0;
  if (pclk == 0) {
    // A zero period makes current() and catch_up() leave count_ as it is, so callers must have
    // caught up before counting ends.
    period_ = 0;
    return;
  }
  if (period_ == 0) anchor_ = scheduler_->now();  // counting starts: the first edge one PCLK on
  period_ = pclk;
  std::optional<std::uint64_t> soonest;
  for (unsigned n = 0; n < 4; ++n) {
    if (!acts(n)) continue;
    // The masked difference copes with wrap: 16-bit TC 0xFFFE and MR 1 are 3 increments apart.
    // With a reset pending the next increment gives 0, so MR is MR + 1 away, in 64 bits because MR
    // may be 0xFFFFFFFF.
    std::uint64_t increments =
        count_.reset_pending ? std::uint64_t{mr_[n]} + 1 : ((mr_[n] - count_.tc) & mask());
    // Right after a match TC still equals MR; a distance of 0 would underflow the subtraction
    // below.
    if (increments == 0) increments = std::uint64_t{mask()} + 1;  // TC comes round again
    if (!soonest || increments < *soonest) soonest = increments;
  }
  if (!soonest) return;
  // With PR 1, PC 0, TC 0 and MR 3 this is 2 + 2 × 2 = 6 edges.
  const std::uint64_t edges = edges_to(count_) + (*soonest - 1) * (std::uint64_t{pr_} + 1);
  match_event_ = scheduler_->schedule_at(anchor_ + edges * period_, [this] {
    match_event_.reset();
    on_match();
  });
}

// One event serves all channels whose MR equals TC. match() comes before reschedule(), since the
// pending reset and stopping_ decide what is scheduled next.
void CounterTimer::on_match() {
  catch_up();
  std::uint32_t channels = 0;
  for (unsigned n = 0; n < 4; ++n) {
    if (acts(n) && mr_[n] == count_.tc) channels |= 1u << n;
  }
  match(channels);
  reschedule();
}

// The effects of the matching channels at the edge where TC became their MR (UM10375 §15.9,
// Figs 50-51): the outputs now, the flags and a stop one PCLK later, the load of 0 at the next
// increment.
void CounterTimer::match(std::uint32_t channels) {
  std::uint32_t flags = 0;
  bool reset = false;
  bool stop = false;
  for (unsigned n = 0; n < 4; ++n) {
    if (!((channels >> n) & 1u)) continue;
    apply_external_match(n);
    const std::uint32_t action = mcr_of(n);
    if (action & kMatchInterrupt) flags |= 1u << n;
    reset = reset || (action & kMatchReset);
    stop = stop || (action & kMatchStop);
    if (action != 0) log_event(kEventMatch, n, count_.tc);
  }
  if (reset) {
    count_.reset_pending = true;
    if ((pwmc_ & 0xFu) != 0 && counting_pclk()) {
      // TC loads 0 after a whole prescale period: there the PWM cycle starts.
      const Ticks at = scheduler_->now() + edges_to(count_) * period_;
      if (cycle_event_) scheduler_->cancel(*cycle_event_);
      // catch_up() shifts count_ and anchor_ together, so match_event_ keeps its correct time. A
      // match at 0 due at this same moment may run before or after: cycle_start() leaves channels
      // with MR 0 alone.
      cycle_event_ = scheduler_->schedule_at(at, [this] {
        cycle_event_.reset();
        catch_up();
        cycle_start();
      });
    }
  }
  if (stop) stopping_ = true;
  if (flags == 0 && !stop) return;
  pending_flags_ |= flags;
  pending_stop_ = pending_stop_ || stop;
  if (flag_event_) return;  // already due within this PCLK
  const Ticks pclk = pclk_ticks_();
  // With the clock off the delay is one tick, so the flags still come after the match.
  flag_event_ = scheduler_->schedule_in(pclk == 0 ? 1 : pclk, [this] {
    flag_event_.reset();
    raise(std::exchange(pending_flags_, 0));
    if (std::exchange(pending_stop_, false)) {
      // TC keeps the match value, PC is 0 and CEN reads 0 (UM10375 Fig 51).
      stopping_ = false;
      tcr_ &= ~CEN;
      // CEN is now clear, so this leaves no match scheduled and the count frozen.
      reschedule();
    }
  });
}

// PWM takes precedence over the EMR action and leaves the EM bit unchanged.
void CounterTimer::apply_external_match(unsigned n) {
  if ((pwmc_ >> n) & 1u) {
    set_output(n, true);  // a PWM output rises where TC reaches its MR (§15.8.13)
    return;
  }
  const std::uint32_t bit = 1u << n;
  switch ((emr_ >> (4 + 2 * n)) & 3u) {
    case 1:
      emr_ &= ~bit;
      break;
    case 2:
      emr_ |= bit;
      break;
    case 3:
      emr_ ^= bit;
      break;
    default:
      return;
  }
  set_output(n, (emr_ & bit) != 0);
}

// PWM outputs fall where TC loads 0, but one whose MR is 0 rises there instead (§15.8.13 rules
// 1 and 5), which its own match does.
void CounterTimer::cycle_start() {
  for (unsigned n = 0; n < 4; ++n) {
    if (((pwmc_ >> n) & 1u) && mr_[n] != 0) set_output(n, false);
  }
}

// outputs_ follows the level even when the pin is not given to the timer; only the log entry is
// skipped. The test for an unset pin_function must precede the call, which would throw.
void CounterTimer::set_output(unsigned n, bool level) {
  const std::uint32_t bit = 1u << n;
  if (((outputs_ & bit) != 0) == level) return;
  outputs_ ^= bit;
  const auto& pin = config_.match_pins[n];
  if (!pin || !pin_function || pin_function(pin->pin) != pin->function) return;
  log_->pins.push_back({scheduler_->now(), pin->pin, level});
}

void CounterTimer::raise(std::uint32_t flags) {
  if (flags == 0) return;
  ir_ |= flags;
  interrupt.raise();
}

void CounterTimer::log_event(std::uint32_t kind, std::uint32_t channel, std::uint32_t value) {
  // Declared at the first entry, so that a run that never uses a timer logs as it did without.
  if (entries_ == nullptr) entries_ = &log_->declare(std::make_shared<TimerEventFormat>());
  entries_->push_back({scheduler_->now(), {kind, config_.index, channel, value}});
}

// Repeating a level is no edge. As the input starts high, a first call with true does nothing and
// one with false is a falling edge.
void CounterTimer::set_capture_input(bool level) {
  if (level == capture_level_) return;
  capture_level_ = level;
  const std::uint32_t mode = ctcr_ & kModeMask;
  if (mode != 0) {
    // Counter mode: CTM 1 counts rising edges, 2 falling, 3 both (UM10375 Table 266).
    const bool counted = mode == 3 || (mode == 1) == level;
    if (!counted || !(tcr_ & CEN) || (tcr_ & CRESET) || stopping_) return;
    // Must be read before advanced(), which clears reset_pending when TC loads 0.
    const bool loads_zero = count_.reset_pending && edges_to(count_) == 1;
    count_ = advanced(count_, 1);
    if (loads_zero) cycle_start();
    // An increment of TC leaves PC at 0, so any other PC means only the prescaler moved and no
    // match is due.
    if (count_.pc != 0) return;
    std::uint32_t channels = 0;
    for (unsigned n = 0; n < 4; ++n) {
      if (acts(n) && mr_[n] == count_.tc) channels |= 1u << n;
    }
    match(channels);
    return;
  }
  // CCR bit 0 selects the rising edge, bit 1 the falling one.
  if (!((ccr_ >> (level ? 0 : 1)) & 1u)) return;
  catch_up();
  cr0_ = count_.tc;
  log_event(kEventCapture, 0, cr0_);
  if (ccr_ & 4u) raise(CR0INT);
}

// Writing 0x12345 to a 16-bit timer is reported and gives 0x2345; at 32 bits the mask lets
// everything through.
std::uint32_t CounterTimer::fit(std::uint32_t value, std::string_view what) {
  if ((value & ~mask()) != 0) {
    report(Severity::Violation, std::string(what) + " written with " + hex(value, 8) +
                                    ": a 16-bit timer keeps bits 15:0 (bits 31:16 reserved)");
  }
  return value & mask();
}

// Only reports; no setting is changed. A missing cycle is reported only with CEN set, so MCR and
// PWMC can be written in either order before the start.
void CounterTimer::check_pwm() {
  if ((pwmc_ & 0xFu) == 0) return;
  bool resets = false;
  for (unsigned n = 0; n < 4; ++n) {
    const bool pwm = (pwmc_ >> n) & 1u;
    if (pwm && (mcr_of(n) & (kMatchReset | kMatchStop))) {
      report(Severity::Violation,
             "MR" + std::to_string(n) + " is a PWM channel with reset or stop on match set in MCR");
    }
    if (!pwm && (mcr_of(n) & kMatchReset)) resets = true;
  }
  if (!resets && (tcr_ & CEN)) {
    report(Severity::Violation,
           "PWM enabled with no other match register resetting TC: the PWM has no cycle");
  }
}

// write() also uses this to recognise offsets: nullopt here makes a write there fail.
std::optional<std::uint32_t> CounterTimer::peek(std::uint32_t offset) const {
  switch (offset) {
    case IR:
      return ir_;
    case TCR:
      return tcr_;
    case TC:
      return current().tc;
    case PR:
      return pr_;
    case PC:
      return current().pc;
    case MCR:
      return mcr_;
    case MR0:
    case MR1:
    case MR2:
    case MR3:
      return mr_[(offset - MR0) / 4];
    case CCR:
      return ccr_;
    case CR0:
      return cr0_;
    case EMR:
      return emr_;
    case CTCR:
      return ctcr_;
    case PWMC:
      return pwmc_;
    default:
      return std::nullopt;
  }
}

bool CounterTimer::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == IR) {
    // With CR0INT and the MR0 flag set (0x11), writing 1 leaves 0x10 and the line stays asserted.
    ir_ &= ~(value & 0x1Fu);
    interrupt.set(ir_ != 0);
    return true;
  }
  if (offset == CR0) {
    report(Severity::Violation, "CR0 is read-only: the write is dropped");
    return true;
  }
  if (!peek(offset)) return false;
  // The time already passed must be counted under the old settings; otherwise a new PR, say, would
  // apply to edges before the write.
  catch_up();
  write_setting(offset, value);
  reschedule();
  return true;
}

void CounterTimer::write_setting(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case TCR:
      tcr_ = value & (CEN | CRESET);
      // TC and PC are held at 0 while CRESET is set (UM10375 Table 256).
      if (tcr_ & CRESET) count_ = {};
      if (tcr_ & CEN) check_pwm();
      break;
    case TC:
      count_.tc = fit(value, "TC");
      // A written TC replaces the load of 0 still due, so the next increment counts on from the
      // new value.
      count_.reset_pending = false;
      break;
    case PR:
      pr_ = fit(value, "PR");
      break;
    case PC:
      count_.pc = fit(value, "PC");
      break;
    case MCR:
      mcr_ = value & 0xFFFu;
      check_pwm();
      break;
    case CCR:
      ccr_ = value & 7u;
      if ((ctcr_ & kModeMask) != 0 && ccr_ != 0) {
        report(Severity::Violation, "CCR set in counter mode: it must be 0 there");
      }
      break;
    case EMR:
      emr_ = value & 0xFFFu;
      // EM bits reach the outputs at once, except on PWM channels, which keep their level.
      for (unsigned n = 0; n < 4; ++n) {
        if (!((pwmc_ >> n) & 1u)) set_output(n, (emr_ >> n) & 1u);
      }
      break;
    case CTCR:
      ctcr_ = value & 0xFu;
      if (ctcr_ & kInputMask) report(Severity::Violation, "CTCR CIS selects a reserved input");
      if ((ctcr_ & kModeMask) != 0 && ccr_ != 0) {
        report(Severity::Violation, "counter mode chosen with CCR set: it must be 0 there");
      }
      break;
    case PWMC:
      pwmc_ = value & 0xFu;
      // A channel leaving PWM takes its stored EM bit again; one entering PWM keeps its level
      // until a match or cycle start.
      for (unsigned n = 0; n < 4; ++n) {
        if (!((pwmc_ >> n) & 1u)) set_output(n, (emr_ >> n) & 1u);
      }
      check_pwm();
      break;
    // write() has already dealt with IR and CR0 and refused unknown offsets, so the index stays
    // within 0 to 3.
    default:  // MR0-3
      mr_[(offset - MR0) / 4] = fit(value, "MR" + std::to_string((offset - MR0) / 4));
      break;
  }
}

}  // namespace velmo::sim
