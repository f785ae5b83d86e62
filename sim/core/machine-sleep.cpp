// Sleep: WFI and WFE as the Cortex-M3 runs them in the LPC1343's sleep mode (UM10375 §3.9.2).
// The core's clock stops until a wake-up while the blocks run on, so the run loop does not run
// the engine: time jumps from one scheduled event, SysTick request or run check to the next.
// The cycles asleep count as time and as slept cycles (Machine::slept_cycles()), never as
// instructions, and the observer is told of them apart (ExecutionObserver::on_slept()).
//
// Wake-up, as the ARMv7-M Architecture Reference Manual (ARM DDI 0403) B1.5.18 and B1.5.19
// give it:
// - WFI sleeps until an exception would be taken, or one would preempt but for PRIMASK: then
//   the core goes on after the WFI without taking it.
// - WFE completes at once when the event register is set, and clears it; otherwise it sleeps
//   until an exception would be taken or the register is set. Exception entry and return set
//   it, and SEV; with SCR.SEVONPEND so does an interrupt that a block's line makes pending (a
//   pending bit set through ISPR does not: not modelled).
// - SCR.SLEEPONEXIT: an exception return to thread mode sleeps as WFI does. The Cortex-M3 keeps
//   the frame stacked then and the wake-up's exception tail-chains; here the return unstacks
//   it and the wake-up stacks it again, 12 + 12 cycles (an assumption of the timing).
// - SCR.SLEEPDEEP: deep sleep and deep power-down (UM10375 §3.9.3, §3.9.4) are not modelled:
//   reported, and the core sleeps as in sleep mode with every block's clock running.
// The wake-up costs no cycles beyond the exception entry (an assumption: the manuals give no
// figure).

#include "core/machine.h"
#include "core/text.h"

namespace velmo::sim {
namespace {

using Sleep = RunState::Sleep;

// WFI and WFE, 16-bit (T1) and 32-bit (T2) (ARMv7-M A6.7.157, A6.7.158).
constexpr std::uint16_t kWfi = 0xBF30;
constexpr std::uint16_t kWfe = 0xBF20;
constexpr std::uint16_t kHintWide = 0xF3AF;
constexpr std::uint16_t kWfiWide = 0x8003;
constexpr std::uint16_t kWfeWide = 0x8002;

const char* hint_name(Sleep hint) { return hint == Sleep::AfterWfe ? "WFE" : "WFI"; }

}  // namespace

Sleep Machine::sleep_hint_at(std::uint32_t address) const {
  const auto half_at = [this](std::uint32_t a) {
    std::uint8_t bytes[2] = {};
    if (!memory_.read(a, bytes)) return std::uint16_t{0};
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  };
  const std::uint16_t first = half_at(address);
  if (first == kWfi) return Sleep::AfterWfi;
  if (first == kWfe) return Sleep::AfterWfe;
  if (first != kHintWide) return Sleep::Awake;
  const std::uint16_t second = half_at(address + 2);
  if (second == kWfiWide) return Sleep::AfterWfi;
  if (second == kWfeWide) return Sleep::AfterWfe;
  return Sleep::Awake;
}

void Machine::after_sleep_hint(Sleep hint) {
  if (hint == Sleep::AfterWfe && s_.event) {
    s_.event = false;
    return;
  }
  if ((scs_.scr() & SystemControlSpace::kScrSleepDeep) != 0) {
    diagnostics_.set_context(now(), s_.last_pc);
    diagnostics_.report(Severity::Unimplemented, "scs",
                        std::string(hint_name(hint)) +
                            " with SCR.SLEEPDEEP set: deep sleep and deep power-down are not "
                            "modelled; the core sleeps as in sleep mode, every clock running");
  }
  s_.sleep = hint;
}

void Machine::sleep_on_exit() {
  if (!in_handler() && (scs_.scr() & SystemControlSpace::kScrSleepOnExit) != 0) {
    s_.sleep = Sleep::AfterWfi;
  }
}

std::optional<Stop> Machine::sleep_on(const RunRequest& request) {
  if (s_.sleep == Sleep::AfterWfe && s_.event) {
    s_.event = false;
    s_.sleep = Sleep::Awake;
    return std::nullopt;
  }
  if (s_.sleep == Sleep::AfterWfi && exceptions_.wakes_from_wfi()) {
    s_.sleep = Sleep::Awake;
    return std::nullopt;
  }
  // The next moment anything may change: a scheduled event (a block's line, a chip reset), a
  // SysTick request, the run's check or its end.
  std::uint64_t wake = cycle_at(request.until);
  if (next_check_ != 0) wake = std::min(wake, cycle_at(next_check_));
  bool change_coming = false;
  if (const auto tick = scs_.systick().next_request()) {
    wake = std::min(wake, std::max(*tick, s_.cycles));
    change_coming = true;
  }
  if (const auto event = scheduler_.next_event_time()) {
    wake = std::min(wake, cycle_at(*event));
    change_coming = true;
  }
  if (!change_coming) {
    if (request.stop_on_idle && !in_handler()) return finish(StopCause::Idle, "");
    if (request.until >= kForever) {
      return finish(StopCause::Stuck, "stuck: asleep (" + std::string(hint_name(s_.sleep)) +
                                          ") since the instruction at " + hex_upper(s_.last_pc) +
                                          " with nothing to wake it (no scheduled event, no "
                                          "SysTick request, no interrupt to come)");
    }
  }
  const std::uint64_t slept = wake - s_.cycles;
  s_.cycles = wake;
  s_.slept += slept;
  if (observer_ != nullptr) [[unlikely]] {
    observed_cycle_ = s_.cycles;
    observer_->on_slept(slept);
  }
  sync_time();
  scs_.systick().advance(s_.cycles);
  return std::nullopt;
}

}  // namespace velmo::sim
