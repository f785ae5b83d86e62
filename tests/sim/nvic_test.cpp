// The NVIC and exception priorities: the registers as the firmware sees them, the lines' level
// rules, and hand-assembled programs for priority order, tail-chaining and preemption with the
// exact cycles of each.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/nvic.h"
#include "nvic-program.h"

namespace velmo::sim::nvic_test {
namespace {

// ---- The registers ----

struct RegisterCase {
  // GoogleTest appends this to the test's name, so in each table of cases it must be unique and
  // hold only letters, digits and underscores.
  const char* name;
  // Applied in this order to a freshly reset register block, so a later write can add to, clear or
  // fail to change what an earlier one left.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // address, value
  // The address read back, which can differ from those written: set-pending and clear-pending are
  // two views of the same bits.
  std::uint32_t read;
  std::uint32_t expected;
};
// GoogleTest finds this overload through the parameter's namespace and prints the name instead of
// the struct's raw bytes.
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

// Needs no machine or program: each case drives a register block of its own directly.
class NvicRegisterTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(NvicRegisterTest, ReadsBackAsTheChipHasIt) {
  const RegisterCase& c = GetParam();
  Diagnostics diagnostics;
  SystemControlSpace scs(diagnostics);
  scs.reset();
  // The cases hold full bus addresses, while the register block takes offsets from kBase, so both
  // the writes and the read subtract it.
  for (auto [address, value] : c.writes) scs.write(address - SystemControlSpace::kBase, value, 0);
  EXPECT_EQ(scs.read(c.read - SystemControlSpace::kBase, 0), c.expected) << std::hex << c.read;
  // An ignored or masked write must not produce a diagnostic either. The streamed message is
  // evaluated only on failure, so front() is never called on an empty list.
  EXPECT_TRUE(diagnostics.reports().empty()) << diagnostics.reports().front().message;
}

// Priority bytes keep their top three bits: 0xFFE0601F becomes 0xE0E06000 as FF gives E0, E0 and
// 60 stay, and 1F gives 00. AIRCR takes 0x05FA in its upper half on a write but reads back 0xFA05
// there, hence the differing constants. In the ICSR cases bit 22 appears only when an external
// interrupt is pending, so PendSV and SysTick alone leave it 0; a disabled interrupt still sets
// it, though VECTPENDING stays 0.
INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicRegisterTest,
    ::testing::Values(
        RegisterCase{"SetEnableAddsToTheEnables", {{kIser0, 0x11}, {kIser0, 0x100}}, kIser0, 0x111},
        RegisterCase{"ClearEnableReadsTheEnablesToo",
                     {{kIser0, 0x111}, {0xE000E180, 0x10}},
                     0xE000E180,
                     0x101},
        // Word 1: interrupts 32 to 56; 52 is reserved (UM10375 Table 66).
        RegisterCase{
            "EnablesOnlyTheInterruptsThereAre", {{kIser0 + 4, 0xFFFFFFFF}}, kIser0 + 4, 0x01EFFFFF},
        RegisterCase{
            "SetPendingShowsInBothPendingWords", {{kIspr0, 0x80000001}}, kIcpr0, 0x80000001},
        RegisterCase{"ClearPendingClearsOnlyItsBits",
                     {{kIspr0, 0x80000001}, {kIcpr0, 1}},
                     kIspr0,
                     0x80000000},
        RegisterCase{"ActiveBitsIgnoreWrites", {{kIabr0, 0xFFFFFFFF}}, kIabr0, 0},
        RegisterCase{
            "PriorityKeepsBitsSevenToFive", {{kIpr0 + 4, 0xFFE0601F}}, kIpr0 + 4, 0xE0E06000},
        // IPR13 byte 0 is interrupt 52 (reserved); IPR14 holds 56 in byte 0 only.
        RegisterCase{"PriorityOfTheReservedAndAbsentInterruptsReadsZero",
                     {{kIpr0 + 52, 0xFFFFFFFF}, {kIpr0 + 56, 0xFFFFFFFF}},
                     kIpr0 + 56,
                     0x000000E0},
        RegisterCase{"PriorityOfInterruptFiftyTwoReadsZero",
                     {{kIpr0 + 52, 0xFFFFFFFF}},
                     kIpr0 + 52,
                     0xE0E0E000},
        RegisterCase{
            "SystemPrioritiesKeepBitsSevenToFive", {{kShpr3, 0x7F3F1F00}}, kShpr3, 0x60200000},
        RegisterCase{"AircrKeepsPrigroupWithTheKey", {{kAircr, 0x05FA0500}}, kAircr, 0xFA050500},
        RegisterCase{"AircrIgnoresAWriteWithoutTheKey",
                     {{kAircr, 0x05FA0300}, {kAircr, 0x00000600}},
                     kAircr,
                     0xFA050300},
        // VECTPENDING (bits 20:12) and ISRPENDING (22): SysTick (15) at priority 0x40 against
        // interrupt 3 at 0x20 pending (exception 19).
        RegisterCase{"IcsrNamesTheHighestPriorityPendingException",
                     {{kShpr3, 0x40000000},
                      {kIpr0, 0x20000000},
                      {kIser0, 0x8},
                      {kIspr0, 0x8},
                      {kIcsr, kIcsrPendStSet}},
                     kIcsr,
                     kIcsrPendStSet | 1u << 22 | 19u << 12},
        RegisterCase{"IcsrRanksATieByTheLowerNumber",
                     {{kIser0, 0x8}, {kIspr0, 0x8}, {kIcsr, kIcsrPendStSet}},
                     kIcsr,
                     kIcsrPendStSet | 1u << 22 | 15u << 12},
        RegisterCase{
            "IcsrLeavesADisabledInterruptOutOfVectPending", {{kIspr0, 0x8}}, kIcsr, 1u << 22},
        RegisterCase{"IcsrPendsAndClearsPendSv",
                     {{kIcsr, kIcsrPendSvSet | kIcsrPendStSet}, {kIcsr, 1u << 25}},
                     kIcsr,
                     kIcsrPendSvSet | 14u << 12},
        RegisterCase{"IcsrRanksPendSvBelowSysTickByPriority",
                     {{kShpr3, 0x00400000}, {kIcsr, kIcsrPendSvSet | kIcsrPendStSet}},
                     kIcsr,
                     kIcsrPendSvSet | kIcsrPendStSet | 15u << 12},
        RegisterCase{"IcsrClearsPendSv", {{kIcsr, kIcsrPendSvSet}, {kIcsr, 1u << 27}}, kIcsr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The lines ----

struct LineCase {
  const char* name;
  // Runs on a new Nvic in which interrupt 9 is already enabled; the two flags below are checked
  // once, after the last step.
  std::function<void(Nvic&)> steps;  // on interrupt 9
  bool pending;
  bool active;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class NvicLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(NvicLineTest, PendsAsALevelSensitiveInterrupt) {
  Nvic nvic;
  // The arguments are a word index and a bit mask: interrupt 9 is bit 9 of word 0.
  nvic.set_enabled(0, 1u << 9);
  GetParam().steps(nvic);
  EXPECT_EQ(nvic.is_pending(9), GetParam().pending);
  EXPECT_EQ(nvic.is_active(9), GetParam().active);
}

// The cases tell the line's level from the latched pending bit. A rise sets the bit and a fall
// leaves it set; entry clears it; a return or a clear looks at the level again and sets the bit if
// the line is still high.
INSTANTIATE_TEST_SUITE_P(Nvic, NvicLineTest,
                         ::testing::Values(LineCase{"ARaisedLinePends",
                                                    [](Nvic& n) { n.set_line(9, true); }, true,
                                                    false},
                                           LineCase{"AWithdrawnLineLeavesItPending",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      // The request was latched at the rise, so a pulse is
                                                      // not lost.
                                                      n.set_line(9, false);
                                                    },
                                                    true, false},
                                           LineCase{"EntryMakesItActiveAndNotPending",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      // The line is still high here, yet the level alone
                                                      // does not pend the interrupt again while it is
                                                      // active.
                                                      n.activate(9);
                                                    },
                                                    false, true},
                                           LineCase{"ALineHeldThroughTheReturnPendsAgain",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                      // The return samples the line, finds it high and
                                                      // pends the interrupt anew, which is what makes a
                                                      // handler that never serves its device run again.
                                                      n.deactivate(9);
                                                    },
                                                    true, false},
                                           LineCase{"ALineWithdrawnInTheHandlerDoesNot",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                      // The fall has to come before the return: after it,
                                                      // the line would already have been sampled as high.
                                                      n.set_line(9, false);
                                                      n.deactivate(9);
                                                    },
                                                    false, false},
                                           LineCase{"ALineRisingAgainInTheHandlerPendsIt",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                      n.set_line(9, false);
                                                      // A fresh rise is latched even during the handler,
                                                      // so the interrupt is active and pending at once and
                                                      // will run again after the return.
                                                      n.set_line(9, true);
                                                    },
                                                    true, true},
                                           LineCase{"ClearingPendingWhileTheLineIsHighPendsAgain",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      // The clear has no lasting effect while the line is
                                                      // high.
                                                      n.clear_pending(0, 1u << 9);
                                                    },
                                                    true, false},
                                           LineCase{"ClearingPendingAfterTheLineFellClearsIt",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.set_line(9, false);
                                                      // With the line already low, nothing sets the bit
                                                      // again. Compare the case before, where the same
                                                      // clear comes without the fall.
                                                      n.clear_pending(0, 1u << 9);
                                                    },
                                                    false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NvicLines, TheReservedAndAbsentLinesPendNothing) {
  Nvic nvic;
  // Word 1 covers interrupts 32 to 63. Enabling them all means that a missing request below cannot
  // be blamed on a disabled interrupt.
  nvic.set_enabled(1, 0xFFFFFFFF);
  nvic.set_line(Nvic::kReserved, true);
  nvic.set_line(57, true);
  // Far beyond the two pending words, so the number has to be rejected before it is turned into a
  // word index (1000 / 32 = 31).
  nvic.set_line(1000, true);
  EXPECT_EQ(nvic.pending(0) | nvic.pending(1), 0u);
  EXPECT_EQ(nvic.highest_pending(), std::nullopt);
  // The last interrupt there is, one below the absent 57. It shows that the enables above took
  // effect and that the upper bound is exact.
  nvic.set_line(56, true);
  EXPECT_EQ(nvic.highest_pending(), 56u);
}

// ---- Priority order and tail-chaining, with exact cycles ----

struct OrderCase {
  const char* name;
  // Byte n belongs to interrupt n: 0x20004000 gives interrupt 3 priority 0x20 and interrupt 1
  // priority 0x40, so 3 goes first.
  std::uint32_t ipr0;  // the priorities of interrupts 0 to 3 (3 and 1 are pended)
  // An interrupt number, and also the value its handler logs, so one field serves both checks.
  std::uint32_t first;
  std::uint32_t second;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class NvicOrderTest : public NvicTest, public ::testing::WithParamInterface<OrderCase> {};

// Interrupts 1 and 3 pended by one store: the first is taken 12 cycles before its handler's
// first instruction, the second tail-chains 6 cycles after the first's return, and the return
// to thread mode takes 12.
TEST_P(NvicOrderTest, TakesThePendingInterruptsByPriorityAndTailChains) {
  const OrderCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, c.ipr0);
  write_word(p, kIser0, 0xA);
  // Bits 1 and 3 in a single store. Two stores would let the first interrupt be taken before the
  // other was pending, and the order would no longer depend on priority.
  write_word(p, kIspr0, 0xA);
  // The exception is taken at the boundary after the store, so this mark is logged last, once both
  // handlers have run.
  log_value(p, 0x99);
  p.branch_to_self();
  // The handlers lie behind the branch to self, where the thread cannot run into them.
  const std::uint32_t one = mark_handler(p, 1);
  const std::uint32_t three = mark_handler(p, 3);
  run(p.image({{vector(1), one}, {vector(3), three}}));

  // Fatal on a mismatch, because the checks below index the log.
  ASSERT_EQ(bus_.values(), (std::vector<std::uint32_t>{c.first, c.second, 0x99}));
  const auto& e = exceptions();
  // Entry and return of the first handler, then entry and return of the second.
  ASSERT_EQ(e.size(), 4u);
  // All later times count from this entry. With t for it, the first mark is at t + 13, the first
  // return at t + 17, the second mark at t + 24, the second return at t + 28 and the thread's mark
  // at t + 41.
  const Ticks taken = e[0].time;
  EXPECT_EQ(e[0].number, 16 + c.first);
  EXPECT_EQ(bus_.log[0].time, taken + 12 + 1) << "entry, then the MOVS before the store";
  const Ticks first_return = taken + 12 + kHandlerCycles;
  EXPECT_EQ(e[1].time, first_return);
  EXPECT_FALSE(e[1].entry);
  // The tail-chained entry carries the same time as the return before it; the 6 cycles pass after
  // the entry is recorded, before the handler's first instruction.
  EXPECT_EQ(e[2].time, first_return);
  EXPECT_EQ(e[2].number, 16 + c.second);
  EXPECT_TRUE(e[2].entry);
  EXPECT_EQ(bus_.log[1].time, first_return + Machine::kTailChainCycles + 1);
  const Ticks second_return = first_return + Machine::kTailChainCycles + kHandlerCycles;
  EXPECT_EQ(e[3].time, second_return);
  EXPECT_EQ(bus_.log[2].time, second_return + 12 + 1) << "return, then the thread's MOVS";
  EXPECT_EQ(machine_->registers().ipsr(), 0u);
  // Tail-chaining reuses the first entry's stack frame, so one push is matched by one pop; an
  // extra one of either would leave SP elsewhere.
  EXPECT_EQ(machine_->registers().sp, 0x10002000u);
  // ORing the two registers checks in one comparison that nothing is left pending or active.
  EXPECT_EQ(*machine_->peek_scs(kIspr0) | *machine_->peek_scs(kIabr0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicOrderTest,
    ::testing::Values(OrderCase{"TheLowerValueFirst", 0x20004000, 3, 1},
                      OrderCase{"TheLowerValueFirstTheOtherWay", 0x40002000, 1, 3},
                      OrderCase{"ATieByTheLowerNumber", 0x40004000, 1, 3},
                      // Bits 4:0 are not implemented: 0x3F is 0x20, the same level as 0x20.
                      OrderCase{"UnimplementedBitsDoNotRank", 0x3F002000, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Preemption ----

struct PreemptCase {
  const char* name;
  // The upper half must be 0x05FA or the write is ignored; PRIGROUP is bits 10:8, so 0x05FA0600
  // selects 6.
  std::uint32_t aircr;  // PRIGROUP, with the key
  std::uint32_t ipr0;   // interrupt 0 (A) in byte 0, interrupt 2 (B) in byte 2
  std::uint32_t shpr3;  // PendSV's priority in byte 2, SysTick's in byte 3
  std::uint32_t icsr;   // A pends PendSV or SysTick with this ICSR bit; 0: interrupt 2 by ISPR
  bool preempts;
};
void PrintTo(const PreemptCase& c, std::ostream* os) { *os << c.name; }

class NvicPreemptTest : public NvicTest, public ::testing::WithParamInterface<PreemptCase> {};

// Handler A pends B halfway: B preempts A (its EXC_RETURN names a handler) or waits for A's
// return and tail-chains (its EXC_RETURN names thread mode).
TEST_P(NvicPreemptTest, AHigherGroupPriorityPreemptsAHandler) {
  const PreemptCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  // Grouping and priorities are set before anything is pended, so they already hold when A is
  // taken.
  write_word(p, kAircr, c.aircr);
  write_word(p, kIpr0, c.ipr0);
  write_word(p, kShpr3, c.shpr3);
  // Enables A and B. PendSV and SysTick have no bit here, and in their cases interrupt 2 is
  // enabled but never pended.
  write_word(p, kIser0, 0x5);
  write_word(p, kIspr0, 0x1);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t a = p.here();
  // A logs before and after it pends B, so the place of B's value among A's two marks tells
  // preemption from waiting.
  log_value(p, 0xA1);
  if (c.icsr != 0) {
    write_word(p, kIcsr, c.icsr);
  } else {
    write_word(p, kIspr0, 0x4);
  }
  log_value(p, 0xA2);
  p.bx_lr();
  // One handler serves all three possible Bs. In the vector list, 14 (PendSV) and 15 (SysTick) are
  // exception numbers already, so they do not go through vector(), which adds 16.
  const std::uint32_t b = lr_handler(p);
  run(p.image({{vector(0), a}, {vector(2), b}, {14, b}, {15, b}}));

  const std::vector<std::uint32_t> preempted = {0xA1, kFromHandler, 0xA2, 0x99};
  const std::vector<std::uint32_t> chained = {0xA1, 0xA2, kFromThread, 0x99};
  EXPECT_EQ(bus_.values(), c.preempts ? preempted : chained);
  if (c.preempts) {
    // B's entry comes at the boundary after the store that pends it, nested in A.
    const auto& e = exceptions();
    // A's entry, B's entry, B's return, A's return: B's pair is nested inside A's.
    ASSERT_EQ(e.size(), 4u);
    EXPECT_TRUE(e[1].entry);
    EXPECT_EQ(bus_.log[1].time, e[1].time + 12 + 1);
    // 12 cycles of stacking and the handler's 5. A nested entry costs as much as one from thread
    // mode.
    EXPECT_EQ(e[2].time, e[1].time + 12 + kHandlerCycles);
    EXPECT_EQ(bus_.log[2].time, e[2].time + 12 + 1) << "return to A, then A's MOVS";
  }
}

// In the first case B has 0x20 and A 0x60, and the lower value wins. PRIGROUP 5 leaves bits 7:6 as
// the group, so these become 0x00 and 0x40 and B still preempts; PRIGROUP 6 leaves bit 7 alone,
// which is 0 in both.
INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicPreemptTest,
    ::testing::Values(
        PreemptCase{"AHigherInterruptPreempts", 0x05FA0000, 0x00200060, 0, 0, true},
        PreemptCase{"ALowerInterruptWaits", 0x05FA0000, 0x00600020, 0, 0, false},
        PreemptCase{"AnEqualInterruptWaits", 0x05FA0000, 0x00400040, 0, 0, false},
        // PRIGROUP 6: only bit 7 is group priority, so 0x20 and 0x60 are one group.
        PreemptCase{"ASubpriorityDoesNotPreempt", 0x05FA0600, 0x00200060, 0, 0, false},
        PreemptCase{"PrigroupFiveStillSplitsThem", 0x05FA0500, 0x00200060, 0, 0, true},
        PreemptCase{"SysTickAboveTheHandlerPreempts", 0x05FA0000, 0x00000040, 0x20000000,
                    kIcsrPendStSet, true},
        PreemptCase{"SysTickBelowTheHandlerWaits", 0x05FA0000, 0x00000040, 0x60000000,
                    kIcsrPendStSet, false},
        PreemptCase{"PendSvAboveTheHandlerPreempts", 0x05FA0000, 0x00000040, 0x00200000,
                    kIcsrPendSvSet, true},
        PreemptCase{"PendSvBelowTheHandlerWaits", 0x05FA0000, 0x00000040, 0x00600000,
                    kIcsrPendSvSet, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ICSR and IABR as the handlers see them: the exception being handled, whether it is the only
// active one, and the active bits, nested and after the nested handler has returned.
TEST_F(NvicTest, IcsrAndIabrTellTheActiveExceptions) {
  // Overwrites R0 and R2 and relies on R7 holding kLog.
  const auto log_register = [](ThumbProgram& p, std::uint32_t address) {
    p.mov32(2, address);
    p.ldr(0, 2);
    p.str(0, 7);
  };
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, 0x00200040);  // A (interrupt 0) 0x40, B (interrupt 2) 0x20
  write_word(p, kIser0, 0x5);
  write_word(p, kIspr0, 0x1);
  // Runs only after A has returned, so the thread logs 0 for both registers.
  log_register(p, kIcsr);
  log_register(p, kIabr0);
  p.branch_to_self();
  const std::uint32_t a = p.here();
  // B outranks A and is taken right after this store, so B's two values are logged before A's.
  write_word(p, kIspr0, 0x4);
  log_register(p, kIcsr);
  log_register(p, kIabr0);
  p.bx_lr();
  const std::uint32_t b = p.here();
  log_register(p, kIcsr);
  log_register(p, kIabr0);
  p.bx_lr();
  run(p.image({{vector(0), a}, {vector(2), b}}));
  constexpr std::uint32_t kRetToBase = 1u << 11;
  // In the order logged: B reads exception 18 (16 + 2) with bits 0 and 2 active, and RETTOBASE
  // clear because A is active beneath it. A then reads 16 with RETTOBASE set and only bit 0
  // active. Entry cleared the pending bits, so no pending field adds to these ICSR values.
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{18, 0x5, 16 | kRetToBase, 0x1, 0, 0}));
}

}  // namespace
}  // namespace velmo::sim::nvic_test
