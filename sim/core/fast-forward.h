#pragma once
// Fast-forward: whole passes of a loop skipped instead of run, with the same results as running
// them. The run loop asks one question at every backward branch, "a plan to skip, or nothing",
// and applies the plan it gets; the rest is told to the detectors as it happens (effects, device
// reads, SRAM accesses).
//
// Two kinds of loop are skipped. A busy wait (core/busy-wait.h) repeats unchanged until an event
// of a model or an interrupt: its passes are skipped up to that moment, and a wait that nothing
// pending can end is stuck. A counted loop (core/counted-loop.h) moves registers and SRAM words
// by a constant step each pass: its passes are skipped while every branch goes the same way, its
// registers and words moved on by the steps times the passes.

#include <array>
#include <cstdint>
#include <optional>

#include "core/busy-wait.h"
#include "core/code-cache.h"
#include "core/counted-loop.h"
#include "core/image.h"
#include "core/memory.h"
#include "core/pass-proof.h"
#include "core/sim-time.h"

namespace velmo::sim {

// A busy wait in flash that its code proved, with the pass measured when it was confirmed (its
// cycles hold while the flash wait states do).
struct KnownWait {
  std::uint32_t head = 0;
  std::uint32_t branch = 0;  // the branch back to the head
  unsigned flash_wait = 0;
  BusyWaitDetector::Pass pass;
};

// What fast-forward carries from one run of the engine to the next: part of the core's run state,
// so that a run from a snapshot takes the same decisions as the run that made it.
struct FastForwardState {
  BusyWaitDetector detector;
  CountedLoopDetector counted;
  std::uint64_t counted_skips = 0;  // counted loops advanced by whole passes
  // The busy waits met since reset, by head. Emptied when the flash changes.
  std::array<KnownWait, 8> known_waits{};
};

// A backward branch as the run loop sees it: control went back to `head` from `branch`.
struct BackwardBranch {
  std::uint32_t head = 0;
  std::uint32_t branch = 0;
  std::uint64_t cycle = 0;         // at which the instruction at `head` starts
  std::uint64_t instructions = 0;  // completed since reset
  Ticks now = 0;                   // the time at `cycle`
  Ticks ticks_per_cycle = 1;
  unsigned flash_wait = 0;
  std::uint64_t stop_cycle = 0;  // the run loop's next look (a deadline, a check, SysTick)
  // Instructions left before the run's instruction limit; none without one.
  std::optional<std::uint64_t> instructions_left;
  bool in_handler = false;
  bool watchpoints = false;  // the run watches accesses (a counted loop's would go unseen)
};

// What the plan asks the run loop to do.
struct FastForwardPlan {
  enum class Kind : std::uint8_t {
    Skip,       // skip `passes` passes of `pass`, moving a counted loop on by its `steps`
    RunEvents,  // events fell due that the loop has not seen: run them and look again next pass
    Stuck,      // the wait at the head waits for a change that nothing pending will make
  };
  Kind kind = Kind::Skip;
  std::uint64_t passes = 0;
  BusyWaitDetector::Pass pass;
  // For a counted loop: its steps, held by the FastForward that planned it until its next
  // question. (A pointer keeps the plan small: one is made at every wait's pass.)
  const CountedLoopDetector::Plan* steps = nullptr;
};

// What fast-forward asks of the core, and only when its answer decides something.
class FastForwardCore {
 public:
  // The detectors' registers (by index in BusyWaitDetector::Registers); only those whose bits
  // `mask` sets (the others 0).
  virtual BusyWaitDetector::Registers loop_registers() const = 0;
  virtual BusyWaitDetector::Registers loop_registers(std::uint32_t mask) const = 0;
  // An interrupt is to come that the core can take (SysTick's next request, unmasked, or one
  // pending that the masks hold back).
  virtual bool interrupt_coming() const = 0;
  // An interrupt line is enabled: an event may raise it and start a handler.
  virtual bool lines_enabled() const = 0;
  virtual std::optional<Ticks> next_event() const = 0;

 protected:
  ~FastForwardCore() = default;
};

class FastForward {
 public:
  // `state` is part of the core's run state and outlives this unit, as do `memory` and `code`
  // (the flash's decoded instructions, which the core clears when the flash changes).
  FastForward(const Memory& memory, CodeCache& code, FastForwardState& state, bool enabled)
      : memory_(memory), code_(code), s_(state), enabled_(enabled) {}

  // The question: control went back to `at.head`. A plan to skip passes of its loop, or
  // nothing. (Idle, the branch to itself in thread mode, is the run loop's to stop at.)
  std::optional<FastForwardPlan> on_backward(const BackwardBranch& at, FastForwardCore& core);

  // The instruction at `address` runs in a counted loop's pass under record (while
  // s_.counted.recording()). `loads_told`: SRAM's loads reach the core's hook, so the one the
  // instruction makes is told by it. `read` gives the core register by its index in
  // BusyWaitDetector::Registers (straight from the engine: this runs for every instruction of
  // the pass).
  template <class ReadRegister>
  void record(std::uint32_t address, bool loads_told, ReadRegister&& read);

  // The flash changed: what was proved or met in it must go.
  void forget_code();

 private:
  // record()'s load from `address`, which may be in SRAM.
  void record_load(std::uint32_t address);
  const KnownWait* known_wait(const BackwardBranch& at) const;
  void remember_wait(const BackwardBranch& at, const BusyWaitDetector::Pass& pass);
  // The loop at `at.head`, closed by the branch just run, repeats its pass of `instructions`.
  bool pass_proven(const BackwardBranch& at, std::uint64_t instructions);
  // The plan for a busy wait of `pass` at `at.head`.
  std::optional<FastForwardPlan> plan_wait(const BackwardBranch& at,
                                           const BusyWaitDetector::Pass& pass,
                                           FastForwardCore& core) const;
  std::optional<FastForwardPlan> plan_counted(const BackwardBranch& at,
                                              const CountedLoopDetector::Plan& steps,
                                              FastForwardCore& core);
  // Passes of `pass` from now on that end, or make their device reads, before `event`.
  static std::uint64_t passes_before(const BackwardBranch& at, Ticks event,
                                     const BusyWaitDetector::Pass& pass);
  // At most `passes`, and only whole passes before the run loop's next look and the run's
  // instruction limit.
  static std::uint64_t within_run(const BackwardBranch& at, const BusyWaitDetector::Pass& pass,
                                  std::uint64_t passes);

  const Memory& memory_;
  CodeCache& code_;
  FastForwardState& s_;
  bool enabled_;
  PassProofCache proofs_;                   // for loops in flash
  CountedLoopDetector::Plan counted_plan_;  // the steps of the last counted loop's plan
};

// Inline: the run loop asks at every backward branch, and most loops are no candidate.
inline const KnownWait* FastForward::known_wait(const BackwardBranch& at) const {
  const KnownWait& k = s_.known_waits[(at.head >> 1) % s_.known_waits.size()];
  if (k.pass.cycles == 0 || k.head != at.head || k.branch != at.branch ||
      k.flash_wait != at.flash_wait) {
    return nullptr;
  }
  return &k;
}

inline std::optional<FastForwardPlan> FastForward::on_backward(const BackwardBranch& at,
                                                               FastForwardCore& core) {
  if (const KnownWait* known = known_wait(at);
      known != nullptr && at.cycle >= known->pass.cycles &&
      s_.detector.undisturbed_since(at.cycle - known->pass.cycles)) {
    // A wait proved and measured before, whose last pass (the same code, so the same cycles)
    // had no effect: its next passes repeat it, as the detector would find after one more.
    const BusyWaitDetector::Pass pass = known->pass;
    s_.detector.adopt(at.head, at.cycle, at.instructions, pass);
    return plan_wait(at, pass, core);
  }
  if (const BusyWaitDetector::Pass pass = s_.detector.on_backward(
          at.head, at.cycle, at.instructions,
          [this, &at](std::uint64_t n) { return pass_proven(at, n); },
          [&core] { return core.loop_registers(); });
      pass.cycles != 0) {
    if (s_.detector.confirmed_by_proof()) remember_wait(at, pass);
    return plan_wait(at, pass, core);
  }
  if (enabled_ && !at.watchpoints && at.head != s_.detector.proven_head()) {
    if (auto steps = s_.counted.on_backward(
            at.head, at.cycle, at.instructions,
            [&core](std::uint32_t mask) { return core.loop_registers(mask); })) {
      counted_plan_ = *steps;
      return plan_counted(at, counted_plan_, core);
    }
  }
  return std::nullopt;
}

// Inline: while a counted loop's pass is under record, the run loop tells every instruction.
template <class ReadRegister>
void FastForward::record(std::uint32_t address, bool loads_told, ReadRegister&& read) {
  if (address + 4 > kFlashSize) [[unlikely]] {
    s_.counted.disturb();
    return;
  }
  const ThumbInstruction& decoded = code_.instruction(address);
  s_.counted.on_instruction(address, decoded, read);
  // While SRAM is mapped for data its loads reach no hook: the one this instruction makes is
  // worked out from its registers.
  if (decoded.step.kind == StepKind::Load && !loads_told && s_.counted.recording()) {
    record_load(CountedLoopDetector::load_address(decoded.step, read));
  }
}

}  // namespace velmo::sim
