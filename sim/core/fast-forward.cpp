#include "core/fast-forward.h"

#include <algorithm>

namespace velmo::sim {
namespace {

FastForwardPlan plan_of(FastForwardPlan::Kind kind) {
  FastForwardPlan plan;
  plan.kind = kind;
  return plan;
}

}  // namespace

std::optional<FastForwardPlan> FastForward::plan_wait(const BackwardBranch& at,
                                                      const BusyWaitDetector::Pass& pass,
                                                      FastForwardCore& core) const {
  // Asked only where it decides something: PRIMASK comes from the engine, which costs more than
  // the rest of this function.
  std::optional<bool> coming;
  const auto interrupt_coming = [&] {
    if (!coming) coming = core.interrupt_coming();
    return *coming;
  };
  // A wait that reads no device register cannot see an event (no model writes SRAM or changes
  // the core clock, and while no interrupt is enabled none can start a handler): while an
  // interrupt is to come and end it, the events run at the next access, in time order and at
  // their own times as ever.
  const bool events_unseen = pass.last_read == BusyWaitDetector::Pass::kNoRead &&
                             !core.lines_enabled() && interrupt_coming();
  // Events that fell due since the last access have not been seen by the firmware; running them
  // now is the same as running them at the next access, and lets the wait be measured.
  const std::optional<Ticks> due = core.next_event();
  if (!events_unseen && due && *due <= at.now) {
    return plan_of(FastForwardPlan::Kind::RunEvents);
  }
  const std::optional<Ticks> event = events_unseen ? std::nullopt : due;
  if (!event && !interrupt_coming()) {  // (never so when events_unseen)
    // The idle loop may wait for nothing; any other wait would wait for ever.
    const bool idle_loop =
        pass.instructions == 1 && !at.in_handler && memory_.is_branch_to_self(at.head);
    if (idle_loop) return std::nullopt;
    return plan_of(FastForwardPlan::Kind::Stuck);
  }
  if (!enabled_) return std::nullopt;
  std::uint64_t passes = within_run(at, pass, ~std::uint64_t{0});
  if (event) passes = std::min(passes, passes_before(at, *event, pass));
  if (passes == 0) return std::nullopt;
  FastForwardPlan skip = plan_of(FastForwardPlan::Kind::Skip);
  skip.passes = passes;
  skip.pass = pass;
  return skip;
}

std::optional<FastForwardPlan> FastForward::plan_counted(const BackwardBranch& at,
                                                         const CountedLoopDetector::Plan& steps,
                                                         FastForwardCore& core) {
  std::uint64_t passes = within_run(at, steps.pass, steps.max_passes);
  if (const std::optional<Ticks> event = core.next_event()) {
    passes = std::min(passes, passes_before(at, *event, steps.pass));
  }
  if (passes == 0) return std::nullopt;
  ++s_.counted_skips;
  FastForwardPlan skip = plan_of(FastForwardPlan::Kind::Skip);
  skip.passes = passes;
  skip.pass = steps.pass;
  skip.steps = &steps;
  return skip;
}

std::uint64_t FastForward::within_run(const BackwardBranch& at, const BusyWaitDetector::Pass& pass,
                                      std::uint64_t passes) {
  passes =
      std::min(passes, at.stop_cycle > at.cycle ? (at.stop_cycle - at.cycle) / pass.cycles : 0);
  // A step stops inside the loop, on the right instruction: skip only whole passes before it.
  if (at.instructions_left) passes = std::min(passes, *at.instructions_left / pass.instructions);
  return passes;
}

std::uint64_t FastForward::passes_before(const BackwardBranch& at, Ticks event,
                                         const BusyWaitDetector::Pass& pass) {
  // A pass may be skipped when all its device reads come before the event: they see what the
  // last pass saw. Without a device read, only whole passes before the event are skipped.
  const Ticks pass_ticks = pass.cycles * at.ticks_per_cycle;
  if (pass.last_read == BusyWaitDetector::Pass::kNoRead) {
    return event <= at.now ? 0 : (event - at.now) / pass_ticks;
  }
  const Ticks read = at.now + pass.last_read * at.ticks_per_cycle;  // in the next pass
  return event <= read ? 0 : (event - read - 1) / pass_ticks + 1;
}

void FastForward::remember_wait(const BackwardBranch& at, const BusyWaitDetector::Pass& pass) {
  if (at.head >= kSramBase) return;  // only code that stays put
  s_.known_waits[(at.head >> 1) % s_.known_waits.size()] = {at.head, at.branch, at.flash_wait,
                                                            pass};
}

bool FastForward::pass_proven(const BackwardBranch& at, std::uint64_t instructions) {
  if (at.head >= kSramBase) {
    return pass_repeats_itself(memory_.sram(), kSramBase, at.head, at.branch, instructions);
  }
  return proofs_.repeats_itself(code_, at.head, at.branch, instructions);
}

void FastForward::record_load(std::uint32_t address) {
  const std::uint32_t from = address - kSramBase;
  if (from >= kSramSize) return;
  // An unaligned one (which the engine would make as two) ends the look.
  if ((from & 3u) != 0) {
    s_.counted.disturb();
  } else {
    s_.counted.on_sram_read(from);
  }
}

void FastForward::forget_code() {
  proofs_.clear();
  s_.known_waits = {};
}

}  // namespace velmo::sim
