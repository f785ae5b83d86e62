// Exceptions held back and brought forward: PRIMASK, FAULTMASK and BASEPRI, lines held through
// the return, requests from scheduled events in fast-forwarded waits, late arrival during the
// stacking, and the NVIC's state in snapshots; on hand-assembled programs.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "nvic-program.h"

namespace velmo::sim::nvic_test {
namespace {

// ---- Masks ----

struct MaskCase {
  const char* name;
  std::function<void(ThumbProgram&)> mask;
  std::function<void(ThumbProgram&)> unmask;
  bool held;  // the interrupt waits for the unmasking
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class NvicMaskTest : public NvicTest, public ::testing::WithParamInterface<MaskCase> {};

// Interrupt 4 at priority 0x40 is pended under a mask, then the mask is lifted and the thread
// waits for the handler's flag: held back, it runs after the thread's first mark and before the
// second, fast-forward on or off.
TEST_P(NvicMaskTest, HoldsAPendingInterruptUntilLifted) {
  const MaskCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0 + 4, 0x40);
  write_word(p, kIser0, 1u << 4);
  c.mask(p);
  write_word(p, kIspr0, 1u << 4);
  log_value(p, 0x11);
  c.unmask(p);
  wait_for_flag(p);
  log_value(p, 0x22);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xBB);
  set_flag(p);
  p.bx_lr();
  const Image image = p.image({{vector(4), handler}});

  const std::vector<std::uint32_t> held = {0x11, 0xBB, 0x22};
  const std::vector<std::uint32_t> at_once = {0xBB, 0x11, 0x22};
  run(image, true);
  const std::vector<Logged> fast = bus_.log;
  EXPECT_EQ(bus_.values(), c.held ? held : at_once);
  run(image, false);
  EXPECT_EQ(bus_.log, fast) << "fast-forward changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicMaskTest,
    ::testing::Values(MaskCase{"NoMask", [](ThumbProgram&) {}, [](ThumbProgram&) {}, false},
                      MaskCase{"Primask", [](ThumbProgram& p) { p.raw(0xB672); },    // CPSID i
                               [](ThumbProgram& p) { p.raw(0xB662); }, true},        // CPSIE i
                      MaskCase{"Faultmask", [](ThumbProgram& p) { p.raw(0xB671); },  // CPSID f
                               [](ThumbProgram& p) { p.raw(0xB661); }, true},        // CPSIE f
                      MaskCase{"BasepriAtItsLevel",
                               [](ThumbProgram& p) {
                                 p.movs(0, 0x40);
                                 msr_basepri(p, 0);
                               },
                               [](ThumbProgram& p) {
                                 p.movs(0, 0);
                                 msr_basepri(p, 0);
                               },
                               true},
                      MaskCase{"BasepriBelowItsLevel",
                               [](ThumbProgram& p) {
                                 p.movs(0, 0x60);
                                 msr_basepri(p, 0);
                               },
                               [](ThumbProgram& p) {
                                 p.movs(0, 0);
                                 msr_basepri(p, 0);
                               },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// A handler that sets FAULTMASK gives it up as it returns: interrupt 5, pended by the thread
// after interrupt 4's handler ran CPSID f, is taken at once.
TEST_F(NvicTest, FaultmaskSetInAHandlerIsClearedByItsReturn) {
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0 + 4, 0x40 | 0x80u << 8);
  write_word(p, kIser0, 3u << 4);
  write_word(p, kIspr0, 1u << 4);
  log_value(p, 0x11);
  write_word(p, kIspr0, 1u << 5);
  log_value(p, 0x22);
  p.branch_to_self();
  const std::uint32_t raises = p.here();
  p.raw(0xB671);  // CPSID f
  log_value(p, 0xAA);
  p.bx_lr();
  const std::uint32_t marks = mark_handler(p, 0xBB);
  const Image image = p.image({{vector(4), raises}, {vector(5), marks}});

  run(image);
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{0xAA, 0x11, 0xBB, 0x22}));
}

// The instruction that lifts a mask, and the one that sets it again, of one mask register. The
// MSR forms take their value from R5 (lift) and R6 (set).
struct UnmaskCase {
  const char* name;
  std::uint8_t lifted;  // R5
  std::uint8_t set;     // R6
  std::function<void(ThumbProgram&)> mask;
  std::function<void(ThumbProgram&)> unmask;
};
void PrintTo(const UnmaskCase& c, std::ostream* os) { *os << c.name; }

void msr_primask(ThumbProgram& p, int rn) {
  p.raw(static_cast<std::uint16_t>(0xF380 | rn));
  p.raw(0x8810);
}

class NvicUnmaskTest : public NvicTest, public ::testing::WithParamInterface<UnmaskCase> {};

// Interrupt 4 (priority 0x40) is pended under a mask; the thread logs, lifts the mask and sets
// it again at once. The exception is taken right after the lifting instruction, in the one
// cycle it takes after the log's store, and before the instruction that masks again: the
// handler's mark comes between the thread's two.
TEST_P(NvicUnmaskTest, APendingInterruptIsTakenRightAfterTheInstructionThatUnmasksIt) {
  const UnmaskCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  p.movs(5, c.lifted);
  p.movs(6, c.set);
  write_word(p, kIpr0 + 4, 0x40);
  write_word(p, kIser0, 1u << 4);
  c.mask(p);
  write_word(p, kIspr0, 1u << 4);
  log_value(p, 0x11);
  c.unmask(p);
  c.mask(p);
  log_value(p, 0x22);
  c.unmask(p);
  wait_for_flag(p);
  log_value(p, 0x33);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xBB);
  set_flag(p);
  p.bx_lr();
  const Image image = p.image({{vector(4), handler}});

  for (const bool fast_forward : {true, false}) {
    SCOPED_TRACE(fast_forward ? "fast-forward" : "no fast-forward");
    run(image, fast_forward);
    ASSERT_EQ(bus_.values(), (std::vector<std::uint32_t>{0x11, 0xBB, 0x22, 0x33}));
    ASSERT_FALSE(exceptions().empty());
    // The store of the first mark (1 cycle), the lifting instruction (1 cycle).
    EXPECT_EQ(exceptions()[0].time, bus_.log[0].time + 2);
    EXPECT_EQ(bus_.log[1].time, exceptions()[0].time + 12 + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicUnmaskTest,
    ::testing::Values(UnmaskCase{"Cpsie", 0, 1, [](ThumbProgram& p) { p.raw(0xB672); },  // CPSID i
                                 [](ThumbProgram& p) { p.raw(0xB662); }},                // CPSIE i
                      UnmaskCase{"CpsieFaultmask", 0, 1,
                                 [](ThumbProgram& p) { p.raw(0xB671); },   // CPSID f
                                 [](ThumbProgram& p) { p.raw(0xB661); }},  // CPSIE f
                      UnmaskCase{"MsrPrimask", 0, 1, [](ThumbProgram& p) { msr_primask(p, 6); },
                                 [](ThumbProgram& p) { msr_primask(p, 5); }},
                      UnmaskCase{"MsrBasepri", 0, 0x40, [](ThumbProgram& p) { msr_basepri(p, 6); },
                                 [](ThumbProgram& p) { msr_basepri(p, 5); }},
                      // Lowered to a level below the interrupt's, not lifted: enough to let it in.
                      UnmaskCase{"MsrBasepriBelowItsLevel", 0x80, 0x40,
                                 [](ThumbProgram& p) { msr_basepri(p, 6); },
                                 [](ThumbProgram& p) { msr_basepri(p, 5); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait with an interrupt held back by PRIMASK that nothing will lift is stuck, and says so.
TEST_F(NvicTest, AWaitForAMaskedInterruptIsStuck) {
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIser0, 1u << 4);
  p.raw(0xB672);  // CPSID i
  write_word(p, kIspr0, 1u << 4);
  wait_for_flag(p);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  set_flag(p);
  p.bx_lr();
  machine_.emplace(bus_, scheduler_, diagnostics_, MachineOptions{});
  scheduler_.reset();
  ASSERT_EQ(machine_->reset(p.image({{vector(4), handler}})), std::nullopt);
  RunRequest r;
  r.until = kTicksPerMs;
  const Stop out = machine_->run(r);
  EXPECT_EQ(out.cause, StopCause::Stuck) << out.message;
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 1u << 4);
}

// PRIMASK as a debugger writes it between runs, and as a snapshot's restore brings it back: a
// pending interrupt is held while it is set and taken once it is cleared, whatever the core
// last saw of the mask.
TEST_F(NvicTest, AMaskFromADebuggerOrASnapshotHoldsOrFreesAPendingInterrupt) {
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIser0, 1u << 4);
  write_word(p, kIspr0, 1u << 4);
  wait_for_flag(p);
  log_value(p, 0x22);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xBB);
  set_flag(p);
  p.bx_lr();
  machine_.emplace(bus_, scheduler_, diagnostics_, MachineOptions{});
  scheduler_.reset();
  ASSERT_EQ(machine_->reset(p.image({{vector(4), handler}})), std::nullopt);
  machine_->write_register(CoreReg::Primask, 1);
  RunRequest r;
  r.until = kTicksPerMs;
  ASSERT_EQ(machine_->run(r).cause, StopCause::Stuck) << "held while the debugger masks it";
  EXPECT_TRUE(bus_.log.empty());
  const Machine::State masked = machine_->state();

  machine_->write_register(CoreReg::Primask, 0);
  r.until = 2 * kTicksPerMs;
  EXPECT_EQ(machine_->run(r).cause, StopCause::Idle);
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{0xBB, 0x22}));

  machine_->restore(masked);
  bus_.log.clear();
  scheduler_.reset();
  r.until = 3 * kTicksPerMs;
  EXPECT_EQ(machine_->run(r).cause, StopCause::Stuck) << "held again, as the snapshot had it";
  EXPECT_TRUE(bus_.log.empty());
}

// ---- Lines from the blocks ----

struct HeldLineCase {
  const char* name;
  bool pulse;         // raised and withdrawn under PRIMASK before it can be taken
  std::uint8_t runs;  // the handler withdraws the line on this run
  std::vector<std::uint32_t> expected;
};
void PrintTo(const HeldLineCase& c, std::ostream* os) { *os << c.name; }

class NvicHeldLineTest : public NvicTest, public ::testing::WithParamInterface<HeldLineCase> {};

// Interrupt 7's handler counts its runs in SRAM and withdraws the line on run `runs`: a line
// still asserted at the return pends again and the handler tail-chains into itself.
TEST_P(NvicHeldLineTest, ALineStillAssertedAtTheReturnRunsTheHandlerAgain) {
  const HeldLineCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  p.mov32(4, kFlag);
  p.mov32(5, kLower);
  p.movs(6, 7);
  write_word(p, kIser0, 1u << 7);
  if (c.pulse) p.raw(0xB672);  // CPSID i
  write_word(p, kRaise, 7);
  if (c.pulse) {
    p.str(6, 5);    // withdrawn again
    p.raw(0xB662);  // CPSIE i
  }
  wait_for_flag(p);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  p.ldr(0, 4);
  p.adds(0, 1);
  p.str(0, 4);
  p.str(0, 7);
  p.cmp(0, c.runs);
  const std::uint32_t skip = p.here() + 4;
  p.bne(skip);
  p.str(6, 5);  // withdraw the line
  p.bx_lr();
  run(p.image({{vector(7), handler}}));
  EXPECT_EQ(bus_.values(), c.expected);
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicHeldLineTest,
    ::testing::Values(HeldLineCase{"WithdrawnOnTheFirstRun", false, 1, {1, 0x99}},
                      HeldLineCase{"WithdrawnOnTheThirdRun", false, 3, {1, 2, 3, 0x99}},
                      HeldLineCase{"APulseIsLatchedAndRunsItOnce", true, 50, {1, 0x99}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EventCase {
  const char* name;
  bool device_poll;  // the thread polls a device register, not a word in SRAM
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class NvicEventTest : public NvicTest, public ::testing::WithParamInterface<EventCase> {};

// A block raises interrupt 9 in a scheduled event while the thread waits: the exception is
// taken at the first boundary at or after the event, a fast-forwarded wait included.
TEST_P(NvicEventTest, ARequestFromAnEventIsTakenWhenItIsDue) {
  constexpr Ticks kEvent = 100003;
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIser0, 1u << 9);
  if (GetParam().device_poll) {
    p.mov32(3, kStatus);
    const std::uint32_t loop = p.here();
    p.ldr(0, 3);
    p.cmp(0, 0);
    p.beq(loop);
  } else {
    wait_for_flag(p);
  }
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xEE);
  write_word(p, kLower, 9);
  write_word(p, kSetStatus, 1);
  set_flag(p);
  p.bx_lr();
  const Image image = p.image({{vector(9), handler}});
  const auto schedule = [this] { scheduler_.schedule_at(kEvent, [this] { bus_.raise(9); }); };

  run(image, true, schedule);
  const std::vector<Logged> fast = bus_.log;
  const std::vector<ExceptionEvent> fast_exceptions = exceptions();
  EXPECT_GT(machine_->skipped_cycles(), 90000u) << "the wait was fast-forwarded";
  ASSERT_FALSE(fast_exceptions.empty());
  EXPECT_GE(fast_exceptions[0].time, kEvent);
  EXPECT_LE(fast_exceptions[0].time, kEvent + 2) << "the first boundary at or after it";
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{0xEE, 0x99}));
  ASSERT_FALSE(bus_.log.empty());
  EXPECT_EQ(bus_.log[0].time, fast_exceptions[0].time + 12 + 1);

  run(image, false, schedule);
  EXPECT_EQ(bus_.log, fast);
  ASSERT_EQ(exceptions().size(), fast_exceptions.size());
  for (std::size_t i = 0; i < fast_exceptions.size(); ++i) {
    EXPECT_EQ(exceptions()[i].time, fast_exceptions[i].time) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Nvic, NvicEventTest,
                         ::testing::Values(EventCase{"WaitOnSram", false},
                                           EventCase{"WaitOnADevice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Late arrival ----

struct LateCase {
  const char* name;
  Ticks after;  // the line of interrupt 4 rises this many cycles after interrupt 2 is taken
  std::vector<std::uint32_t> expected;
  Ticks first_log;         // cycles after interrupt 2 is taken
  unsigned first_handler;  // the interrupt whose handler runs first after the stacking
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class NvicLateTest : public NvicTest, public ::testing::WithParamInterface<LateCase> {};

// Interrupt 2 (priority 0x40) is pended by the thread; interrupt 4 (priority 0) rises from an
// event while 2 is stacked or later. During the stacking it is taken instead, with the same
// stacking (its EXC_RETURN names thread mode), and 2 tail-chains after it; once 2's handler
// has started, 4 preempts it.
TEST_P(NvicLateTest, AHigherPriorityArrivingDuringStackingIsTakenFirst) {
  const LateCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, 0x00400000);
  write_word(p, kIpr0 + 4, 0x00000000);
  write_word(p, kIser0, 0x14);
  write_word(p, kIspr0, 0x4);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t two = mark_handler(p, 0x2);
  const std::uint32_t four = p.here();
  log_lr(p);
  write_word(p, kLower, 4);
  p.bx_lr();
  const Image image = p.image({{vector(2), two}, {vector(4), four}});
  run(image);
  ASSERT_FALSE(exceptions().empty());
  const Ticks taken = exceptions()[0].time;

  run(image, true, [&] { scheduler_.schedule_at(taken + c.after, [this] { bus_.raise(4); }); });
  EXPECT_EQ(bus_.values(), c.expected);
  ASSERT_FALSE(bus_.log.empty());
  EXPECT_EQ(bus_.log[0].time, taken + c.first_log);
  EXPECT_EQ(exceptions()[0].number, 16 + c.first_handler);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicLateTest,
    ::testing::Values(
        LateCase{"EarlyInTheStacking", 5, {kFromThread, 0x2, 0x99}, 12 + 1, 4},
        LateCase{"InTheLastCycleOfTheStacking", 11, {kFromThread, 0x2, 0x99}, 13, 4},
        // At the handler's first boundary: it preempts before the first
        // instruction runs.
        LateCase{"AtTheHandlersFirstInstruction", 12, {kFromHandler, 0x2, 0x99}, 12 + 12 + 1, 2},
        LateCase{"AtTheHandlersSecondInstruction", 13, {kFromHandler, 0x2, 0x99}, 13 + 12 + 1, 2},
        LateCase{"InsideTheHandler", 14, {0x2, kFromHandler, 0x99}, 12 + 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Snapshots ----

TEST_F(NvicTest, ASnapshotKeepsTheNvicState) {
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, 0x60);
  write_word(p, kIser0, 1);
  p.raw(0xB672);  // CPSID i
  write_word(p, kIspr0, 1);
  p.raw(0xB662);  // CPSIE i
  wait_for_flag(p);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xAB);
  set_flag(p);
  p.bx_lr();
  machine_.emplace(bus_, scheduler_, diagnostics_, MachineOptions{});
  scheduler_.reset();
  ASSERT_EQ(machine_->reset(p.image({{vector(0), handler}})), std::nullopt);
  RunRequest steps;
  steps.instructions = 18;  // past the ISPR store, before the CPSIE
  ASSERT_EQ(machine_->run(steps).cause, StopCause::Steps);
  ASSERT_EQ(*machine_->peek_scs(kIspr0), 1u);
  const Machine::State before = machine_->state();

  RunRequest to_idle;
  to_idle.until = kTicksPerMs;
  EXPECT_EQ(machine_->run(to_idle).cause, StopCause::Idle);
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 0u);
  const std::vector<Logged> first = bus_.log;
  ASSERT_EQ(first.size(), 1u);

  machine_->restore(before);
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 1u);
  EXPECT_EQ(*machine_->peek_scs(kIser0), 1u);
  EXPECT_EQ(*machine_->peek_scs(kIpr0), 0x60u);
  bus_.log.clear();
  scheduler_.reset();
  EXPECT_EQ(machine_->run(to_idle).cause, StopCause::Idle);
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{0xAB}));
}

}  // namespace
}  // namespace velmo::sim::nvic_test
