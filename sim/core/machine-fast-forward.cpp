// The machine's side of fast-forward (core/fast-forward.h): the unit's plan for a loop applied,
// and what the unit asks of the core.

#include <cstring>

#include "core/machine.h"
#include "core/text.h"

namespace velmo::sim {

// Carries out the plan the fast-forward unit returns from on_backward(), and answers what the unit
// asks about registers, exceptions and events. A plan runs due events, stops the run as stuck, or
// skips whole passes by moving registers, SRAM words and counters on in one go. A stop is only
// requested here; the run loop words it once the engine has returned.
void Machine::apply(const FastForwardPlan& plan, std::uint32_t head) {
  switch (plan.kind) {
    case FastForwardPlan::Kind::RunEvents:
      sync_time();
      after_access(true);
      // A line raised there is taken before the loop's head runs.
      if (exception_due()) stop_engine_at_deadline();
      return;
    case FastForwardPlan::Kind::Stuck:
      // A stop already pending keeps its own message, which this one would overwrite.
      if (!pending_stop_.requested) {
        pending_message_ = "stuck: the loop at " + hex_upper(head) +
                           " waits for a change that nothing pending will make (no scheduled "
                           "event, no interrupt to come)";
        stop_engine(StopCause::Stuck);
      }
      return;
    case FastForwardPlan::Kind::Skip:
      break;
  }
  if (const CountedLoopDetector::Plan* steps = plan.steps) {
    // Every register and word moves on by its step times the passes (modulo 2^32).
    const BusyWaitDetector::Registers now = loop_registers();
    // The low 32 bits suffice: a step of 0xFFFFFFFF over 10 passes takes 25 to 15.
    const auto times = static_cast<std::uint32_t>(plan.passes);
    for (std::size_t r = 0; r < 15; ++r) {
      if (steps->steps[r] != 0) engine_.write(kLoopRegs[r], now[r] + steps->steps[r] * times);
    }
    std::span<std::uint8_t> ram = memory_.sram();
    // The words are byte offsets into SRAM, not addresses.
    for (std::size_t i = 0; i < steps->word_count; ++i) {
      std::uint32_t word = 0;
      std::memcpy(&word, ram.data() + steps->words[i], 4);
      word += steps->word_steps[i] * times;
      std::memcpy(ram.data() + steps->words[i], &word, 4);
    }
  }
  s_.cycles += plan.passes * plan.pass.cycles;
  s_.instructions += plan.passes * plan.pass.instructions;
  s_.skipped += plan.passes * plan.pass.cycles;
  // Told after the cycles are added, since it restarts observed_cycles() from there; earlier, the
  // skipped cycles would be counted again.
  observe_passes(plan.pass.instructions, plan.passes);
}

BusyWaitDetector::Registers Machine::loop_registers() const {
  BusyWaitDetector::Registers values{};
  engine_.read(kLoopRegs, values);  // one batch, without the masked copy's loops
  return values;
}

// Registers outside the mask come back as 0. Mask 0b101 reads two values, packed, then spread to
// places 0 and 2.
BusyWaitDetector::Registers Machine::loop_registers(std::uint32_t mask) const {
  std::array<CoreReg, BusyWaitDetector::kRegisters> regs{};
  std::array<std::uint32_t, BusyWaitDetector::kRegisters> read{};
  std::size_t n = 0;
  for (std::size_t r = 0; r < BusyWaitDetector::kRegisters; ++r) {
    if ((mask >> r) & 1u) regs[n++] = kLoopRegs[r];
  }
  engine_.read(std::span(regs.data(), n), std::span(read.data(), n));
  BusyWaitDetector::Registers values{};
  n = 0;
  for (std::size_t r = 0; r < BusyWaitDetector::kRegisters; ++r) {
    if ((mask >> r) & 1u) values[r] = read[n++];
  }
  return values;
}

// Also true for a SysTick request still ahead, unlike exception_due().
bool Machine::interrupt_coming() const {
  return (scs_.systick().next_request() && exceptions_.can_take_interrupt()) ||
         exceptions_.choose() != 0;
}

bool Machine::exception_due() const {
  return scs_.highest_pending() != 0 && exceptions_.choose() != 0;
}

bool Machine::lines_enabled() const { return scs_.nvic().any_enabled(); }

// In ticks; callers compare it with cycles through cycle_at().
std::optional<Ticks> Machine::next_event() const { return scheduler_.next_event_time(); }

}  // namespace velmo::sim
