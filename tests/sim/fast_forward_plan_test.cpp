// The fast-forward unit's answer at a backward branch, on a busy wait confirmed by its registers
// (a fake core that never changes them): how many passes it skips before the next event, the
// run's next look and its instruction limit; when due events must run first; when a wait is
// stuck.

#include <gtest/gtest.h>

#include "core/fast-forward.h"

namespace velmo::sim {
namespace {

class FixedCore final : public FastForwardCore {
 public:
  std::optional<Ticks> event;
  bool interrupt = false;
  BusyWaitDetector::Registers loop_registers() const override { return {}; }
  BusyWaitDetector::Registers loop_registers(std::uint32_t) const override { return {}; }
  bool interrupt_coming() const override { return interrupt; }
  bool lines_enabled() const override { return false; }
  std::optional<Ticks> next_event() const override { return event; }
};

constexpr std::uint32_t kHead = 0x100;
constexpr std::uint64_t kPassCycles = 10;
constexpr std::uint64_t kPassInstructions = 3;
constexpr Ticks kTicksPerCycle = 6;
constexpr std::uint64_t kStart = 1000;  // the cycle of the first backward branch

BackwardBranch branch_at(std::uint64_t pass) {
  const std::uint64_t cycle = kStart + pass * kPassCycles;
  return {.head = kHead,
          .branch = kHead + 8,
          .cycle = cycle,
          .instructions = 500 + pass * kPassInstructions,
          .now = cycle * kTicksPerCycle,
          .ticks_per_cycle = kTicksPerCycle,
          .flash_wait = 0,
          .stop_cycle = ~std::uint64_t{0} >> 4,
          .instructions_left = std::nullopt,
          .in_handler = false,
          .watchpoints = false};
}

struct Case {
  const char* name;
  std::uint64_t stop_in;                 // cycles to the run loop's next look
  std::uint64_t passes;                  // skipped, for a Skip
  std::optional<Ticks> event;            // after the time of the confirming branch
  std::optional<std::uint64_t> read_at;  // a device read this many cycles into the pass
  std::optional<std::uint64_t> instructions_left;
  bool interrupt;
  bool enabled;
  std::optional<FastForwardPlan::Kind> kind;  // none: no plan
};

TEST(FastForwardPlanTest, AConfirmedWaitIsSkippedUpToWhatCanEndIt) {
  constexpr std::uint64_t kFar = ~std::uint64_t{0} >> 8;
  constexpr auto kSkip = FastForwardPlan::Kind::Skip;
  const Case cases[] = {
      // 1000 ticks are 16 whole passes of 60.
      {"WholePassesBeforeTheEvent", kFar, 16, 1000, {}, {}, false, true, kSkip},
      // The 17th pass reads the device at 16 * 60 + 24 ticks, before the event.
      {"PassesWhoseReadComesBeforeTheEvent", kFar, 17, 1000, 4, {}, false, true, kSkip},
      // An event at the time of a read is seen by it: that pass must run.
      {"AnEventAtTheReadItselfIsSeen", kFar, 0, 24, 4, {}, false, true, {}},
      {"AnEventAtTheSecondPasssRead", kFar, 1, 84, 4, {}, false, true, kSkip},
      {"AnEventDueNowRunsFirst", kFar, 0, 0, {}, {}, false, true, FastForwardPlan::Kind::RunEvents},
      {"NothingToComeIsStuck", kFar, 0, {}, {}, {}, false, true, FastForwardPlan::Kind::Stuck},
      {"StuckEvenWithoutFastForward",
       kFar,
       0,
       {},
       {},
       {},
       false,
       false,
       FastForwardPlan::Kind::Stuck},
      {"WithoutFastForwardNothingIsSkipped", kFar, 0, 1000, {}, {}, false, false, {}},
      // A wait that reads no device cannot see the event; the interrupt ends it at the next look.
      {"AnInterruptToComeHidesTheEventsFromAWaitWithoutReads",
       95,
       9,
       60,
       {},
       {},
       true,
       true,
       kSkip},
      {"AWaitThatReadsSeesTheEventThoughAnInterruptComes",
       kFar,
       17,
       1000,
       4,
       {},
       true,
       true,
       kSkip},
      {"TheRunLoopsNextLook", 55, 5, 1000, {}, {}, false, true, kSkip},
      {"TheInstructionLimit", kFar, 6, 1000, {}, 20, false, true, kSkip},
      {"NoWholePassBeforeTheLimit", kFar, 0, 1000, {}, 2, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Memory memory;  // erased flash: no instruction there proves the pass, the registers do
    CodeCache code(memory.flash());
    FastForwardState state;
    FastForward unit(memory, code, state, c.enabled);
    FixedCore core;
    core.interrupt = c.interrupt;
    core.event = kStart * kTicksPerCycle + 1'000'000;  // far off while the wait is measured
    ASSERT_FALSE(unit.on_backward(branch_at(0), core));
    if (c.read_at) state.detector.on_device_read(kStart + *c.read_at);
    ASSERT_FALSE(unit.on_backward(branch_at(1), core));  // measured, registers read
    BackwardBranch confirming = branch_at(2);
    core.event = c.event ? std::optional<Ticks>(confirming.now + *c.event) : std::nullopt;
    confirming.stop_cycle = confirming.cycle + c.stop_in;
    confirming.instructions_left = c.instructions_left;
    const std::optional<FastForwardPlan> plan = unit.on_backward(confirming, core);
    ASSERT_EQ(plan.has_value(), c.kind.has_value());
    if (!plan) continue;
    EXPECT_EQ(plan->kind, *c.kind);
    if (plan->kind != FastForwardPlan::Kind::Skip) continue;
    EXPECT_EQ(plan->passes, c.passes);
    EXPECT_EQ(plan->pass.cycles, kPassCycles);
    EXPECT_EQ(plan->pass.instructions, kPassInstructions);
    EXPECT_FALSE(plan->steps);
  }
}

// A branch to itself in thread mode waits for an interrupt or nothing: not stuck.
TEST(FastForwardPlanTest, TheIdleLoopWithNothingToComeIsNotStuck) {
  Memory memory;
  const std::uint8_t b_self[] = {0xFE, 0xE7};  // b .
  ASSERT_TRUE(memory.write(kHead, b_self, true));
  CodeCache code(memory.flash());
  FastForwardState state;
  FastForward unit(memory, code, state, true);
  FixedCore core;
  for (std::uint64_t pass = 0; pass < 4; ++pass) {
    BackwardBranch at = branch_at(pass);
    at.branch = kHead;
    at.instructions = pass;  // one instruction a pass
    at.cycle = kStart + pass * 3;
    at.now = at.cycle * kTicksPerCycle;
    EXPECT_FALSE(unit.on_backward(at, core)) << "pass " << pass;
  }
}

}  // namespace
}  // namespace velmo::sim
