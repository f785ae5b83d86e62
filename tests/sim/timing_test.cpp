// Instruction timing on hand-assembled sequences: the Cortex-M3's cycle counts per instruction
// class, taken and not-taken branches, IT-skipped instructions, load pipelining, the wait for an
// address from the result just before, and the flash's wait states on a refill from another
// flash line and on a literal load from outside the line buffer.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;

constexpr std::uint32_t kSram = 0x10000000;

class WaitBus final : public DeviceBus {
 public:
  std::vector<Range> ranges() const override { return {{0x40000000, 0x1000}}; }
  std::optional<std::uint32_t> read(std::uint32_t) override { return std::nullopt; }
  bool write(std::uint32_t, std::uint32_t) override { return false; }
  bool read_has_side_effect(std::uint32_t) const override { return false; }
  Ticks core_cycle_ticks() const override { return 1; }
  unsigned flash_wait_states() const override { return wait; }
  std::string describe(std::uint32_t) const override { return "stub"; }
  unsigned wait = 0;
};

struct TimingCase {
  const char* name;
  unsigned wait;                             // flash wait states
  std::function<void(ThumbProgram&)> setup;  // not counted
  std::function<void(ThumbProgram&)> timed;  // the sequence counted
  std::uint64_t instructions;                // in the timed sequence
  std::uint64_t cycles;                      // what they take
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

// Cycles of the first `n` instructions of `p`, with `wait` flash wait states.
std::uint64_t cycles_of(const ThumbProgram& p, std::uint64_t n, unsigned wait,
                        const std::vector<std::pair<int, std::uint32_t>>& vectors = {}) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  WaitBus bus;
  bus.wait = wait;
  Machine m(bus, scheduler, diagnostics, {});
  EXPECT_EQ(m.reset(p.image(vectors)), std::nullopt);
  RunRequest r;
  r.instructions = n;
  const Stop out = m.run(r);
  EXPECT_EQ(out.cause, StopCause::Steps) << out.message;
  EXPECT_EQ(m.instructions(), n);
  return m.cycles();
}

class InstructionTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(InstructionTimingTest, TakesTheCyclesOfTheTables) {
  const TimingCase& c = GetParam();
  ThumbProgram whole;
  c.setup(whole);
  const std::uint64_t n_setup = (whole.here() - ThumbProgram::kCodeBase) / 2;  // 16-bit setups
  c.timed(whole);
  whole.branch_to_self();
  const std::uint64_t base = n_setup == 0 ? 0 : cycles_of(whole, n_setup, c.wait);
  EXPECT_EQ(cycles_of(whole, n_setup + c.instructions, c.wait) - base, c.cycles);
}

void none(ThumbProgram&) {}
// r1 = SRAM base with three 16-bit instructions: movs r1, #1; lsls r1, r1, #28; and a NOP, so
// that the access timed next does not take its address from the result just before it.
void sram_in_r1(ThumbProgram& p) {
  p.movs(1, 1);
  p.lsls(1, 1, 28);
  p.nop();
}

const TimingCase kCases[] = {
    {"DataProcessing", 0, none,
     [](ThumbProgram& p) {
       p.movs(0, 5);
       p.adds(0, 1);
       p.cmp(0, 6);
       p.mul(0, 0);
     },
     4, 4},
    {"StoreImmediateAndLoad", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.str(0, 1);
       p.ldr(2, 1);
     },
     2, 3},
    {"IndependentLoadsPipeline", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.ldr(2, 1);
       p.ldr(3, 1, 4);
       p.ldr(4, 1, 8);
     },
     3, 4},
    {"ALoadOnTheLastResultDoesNot", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.ldr(1, 1);
       p.ldr(3, 1);
     },
     2, 4},
    // LDRD and STRD take 1 + N = 3 for their two words in every addressing form, and pipeline
    // with no neighbour (TRM r1p1 Table 18-1 and section 18.3).
    {"DoubleLoadsAndStoresTakeThree", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.strd(2, 3, 1);                  // [r1]
       p.ldrd(4, 5, 1, 8);               // [r1, #8]
       p.strd(2, 3, 1, 16, true, true);  // [r1, #16]!
       p.ldrd(4, 5, 1, -8, false);       // [r1], #-8
     },
     4, 4 * 3},
    {"ALoadBehindADoubleLoadDoesNotPipeline", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.ldrd(2, 3, 1);
       p.ldr(4, 1, 8);
     },
     2, 3 + 2},
    {"ADoubleLoadBehindALoadDoesNotPipeline", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.ldr(2, 1);
       p.ldrd(4, 5, 1, 8);
     },
     2, 2 + 3},
    {"PushAndPopOnePlusN", 0, none,
     [](ThumbProgram& p) {
       p.push(0x7);
       p.pop(0x7);
     },
     2, 8},
    {"TakenBranchRefills", 0, none,
     [](ThumbProgram& p) {
       p.b(p.here() + 4);
       p.nop();
       p.nop();
     },
     2, 1 + kRefill + 1},
    {"ABackwardCallRefillsAsABranch", 0,
     [](ThumbProgram& p) {
       p.movs(4, 0x41);  // r4 = 0x209: the function below, in Thumb state
       p.lsls(4, 4, 3);
       p.adds(4, 1);
     },
     [](ThumbProgram& p) {
       p.b(p.here() + 4);  // over the function
       p.bx_lr();          // 0x208
       p.blx(4);           // down to it and back
       p.nop();
     },
     4, 3 * (1 + kRefill) + 1},
    {"ConditionalBranchNotTaken", 0, none,
     [](ThumbProgram& p) {
       p.movs(0, 1);  // Z clear
       p.beq(p.here() + 4);
       p.nop();
     },
     3, 3},
    {"ConditionalBranchTaken", 0, none,
     [](ThumbProgram& p) {
       p.movs(0, 0);  // Z set
       p.beq(p.here() + 4);
       p.nop();
       p.nop();
     },
     3, 1 + 1 + kRefill + 1},
    {"ItSkipsALoadInOneCycle", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.movs(0, 0);  // Z set
       p.it(1, 0x8);  // IT NE
       p.ldr(2, 1);   // skipped
       p.nop();
     },
     4, 4},
    {"ItRunsALoad", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.movs(0, 0);  // Z set
       p.it(0, 0x8);  // IT EQ
       p.ldr(2, 1);   // runs
       p.nop();
     },
     4, 5},
    // An address from the data-processing result just before waits a cycle; a value stored,
    // an instruction between, or an address from a multiply or a load does not.
    {"ALoadOnTheResultJustBeforeWaits", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.adds(1, 4);
       p.ldr(2, 1);
     },
     2, 1 + 2 + 1},
    {"AStoreOnTheResultJustBeforeWaits", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.adds(1, 4);
       p.str(0, 1);
     },
     2, 1 + 1 + 1},
    {"AnIndexFromTheResultJustBeforeWaits", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.movs(3, 8);
       p.ldr_indexed(2, 1, 3);
     },
     2, 1 + 2 + 1},
    {"AnAddressFromAWideResultWaits", 0, none,
     [](ThumbProgram& p) {
       p.mov32(1, kSram);  // MOVW, MOVT
       p.ldr(2, 1);
     },
     3, 1 + 1 + 2 + 1},
    {"APushAfterTheStackPointerMovesWaits", 0, none,
     [](ThumbProgram& p) {
       p.sub_sp(2);
       p.push(0x1);
     },
     2, 1 + 2 + 1},
    {"TheValueStoredIsNoAddress", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.movs(0, 5);
       p.str(0, 1);
     },
     2, 1 + 1},
    {"AnInstructionBetweenHidesTheResult", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.adds(1, 4);
       p.nop();
       p.ldr(2, 1);
     },
     3, 1 + 1 + 2},
    {"AnAddressFromAMultiplyDoesNotWait", 0, sram_in_r1,
     [](ThumbProgram& p) {
       p.movs(3, 1);
       p.mul(1, 3);
       p.ldr(2, 1);
     },
     3, 1 + 1 + 2},
    {"DivideTakesTheMean", 0, none,
     [](ThumbProgram& p) {
       p.movs(0, 100);
       p.movs(1, 7);
       p.udiv(2, 0, 1);
     },
     3, 2 + kDivide},
    {"WaitStatesOnARefillFromAnotherLine", 2, none,
     [](ThumbProgram& p) {
       p.b(p.here() + 20);  // 0x200 to 0x214: the next flash line
       for (int i = 0; i < 9; ++i) p.nop();
       p.nop();
     },
     2, 1 + kRefill + 2 + 1},
    {"NoWaitOnARefillInTheSameLine", 2, none,
     [](ThumbProgram& p) {
       p.b(p.here() + 6);  // 0x200 to 0x206
       p.nop();
       p.nop();
       p.nop();
     },
     2, 1 + kRefill + 1},
    // A literal in the line buffer (the instruction's line and the next) comes without wait
    // states; one two lines on waits for the flash.
    {"NoWaitOnALiteralInTheSameLine", 2, none,
     [](ThumbProgram& p) {
       p.ldr_literal(0, 1);  // 0x200: the word at 0x208
       for (int i = 0; i < 7; ++i) p.nop();
     },
     2, 2 + 1},
    {"NoWaitOnALiteralInTheNextLine", 2, none,
     [](ThumbProgram& p) {
       p.ldr_literal(0, 3);  // 0x200: the word at 0x210
       for (int i = 0; i < 9; ++i) p.nop();
     },
     2, 2 + 1},
    {"WaitStatesOnALiteralFartherOn", 2, none,
     [](ThumbProgram& p) {
       p.ldr_literal(0, 7);  // 0x200: the word at 0x220
       for (int i = 0; i < 17; ++i) p.nop();
     },
     2, 2 + 2 + 1},
};

INSTANTIATE_TEST_SUITE_P(Classes, InstructionTimingTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Exceptions with the flash's wait states: the entry pays them for the vector and for the
// handler's first instruction, a tail-chain the same for the next handler, the return for the
// instruction at the return address (12, 6 and 12 cycles with none).
constexpr std::uint32_t kIcsr = 0xE000ED04;
constexpr std::uint32_t kPendSvSet = 1u << 28;

struct ExceptionTimingCase {
  const char* name;
  bool tail_chain;        // the SVC handler pends PendSV, which follows it by a tail-chain
  std::uint64_t cycles;   // of the program's instructions, entries and returns, with no waits
  std::uint64_t fetches;  // of them from flash that pay the wait states
};
void PrintTo(const ExceptionTimingCase& c, std::ostream* os) { *os << c.name; }

class ExceptionTimingTest : public ::testing::TestWithParam<ExceptionTimingCase> {
 protected:
  static ThumbProgram program(bool tail_chain, std::uint64_t& instructions,
                              std::vector<std::pair<int, std::uint32_t>>& vectors) {
    ThumbProgram p;
    p.svc(0);  // 1, then the entry
    p.nop();   // 1, after the return
    p.branch_to_self();
    const std::uint32_t svc_handler = p.here();
    if (tail_chain) {
      p.mov32(0, kIcsr);       // 2
      p.mov32(1, kPendSvSet);  // 2
      p.str(1, 0);             // 1
    }
    p.bx_lr();  // 1 + P, then the return or the tail-chain
    const std::uint32_t pendsv_handler = p.here();
    p.bx_lr();  // 1 + P, then the return
    vectors = {{11, svc_handler}, {14, pendsv_handler}};
    instructions = tail_chain ? 9 : 3;  // up to and with the NOP after the return
    return p;
  }
};

TEST_P(ExceptionTimingTest, EntryTailChainAndReturnPayTheFlashWaitStates) {
  const ExceptionTimingCase& c = GetParam();
  std::uint64_t instructions = 0;
  std::vector<std::pair<int, std::uint32_t>> vectors;
  const ThumbProgram p = program(c.tail_chain, instructions, vectors);
  for (const unsigned wait : {0u, 2u}) {
    SCOPED_TRACE(wait);
    EXPECT_EQ(cycles_of(p, instructions, wait, vectors), c.cycles + c.fetches * wait);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, ExceptionTimingTest,
    ::testing::Values(
        // SVC 1, entry 12, BX LR 1 + P, return 12, NOP 1; the vector, the handler, the return.
        ExceptionTimingCase{"EntryAndReturn", false, 1 + 12 + 1 + kRefill + 12 + 1, 3},
        // ... and MOVW, MOVT twice and STR in the SVC handler, the tail-chain 6, PendSV's
        // BX LR: its vector and handler too.
        ExceptionTimingCase{"TailChain", true, 1 + 12 + 5 + 1 + kRefill + 6 + 1 + kRefill + 12 + 1,
                            5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::sim
