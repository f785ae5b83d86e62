// Images no sane firmware is, run by the simulator: an interrupt storm, stores all over the
// memory map, code run from SRAM and from the peripherals, a branch to ARM state, a stack that
// runs off SRAM, every kind of fault, the sleep and debug instructions, bit-band accesses and
// stores to flash. Each ends with its own clear report in bounded time: never a crash, never an
// endless run, never a host that runs out of memory.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "simulator/simulator.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;

constexpr std::uint32_t kSystCsr = 0xE000E010;
constexpr std::uint32_t kSystRvr = 0xE000E014;
constexpr std::uint32_t kHandler = 0x400;  // where the programs put a handler, when they have one

struct Hostile {
  const char* name;
  std::function<void(ThumbProgram&)> program;
  std::vector<StopCause> ends;  // any of these
  const char* says;             // the report's message contains this ("" for an end that is ok)
  bool with_handlers = false;   // SysTick, HardFault and SVCall vectors at kHandler: `bx lr`
};

// r1 = address; loop: str r0, [r1]; adds r1, #step; b loop.
void store_walk(ThumbProgram& p, std::uint32_t from, std::uint8_t step) {
  p.mov32(1, from);
  const std::uint32_t loop = p.here();
  p.str(0, 1);
  if (step != 0) p.adds(1, step);
  p.b(loop);
}

void set_ccr(ThumbProgram& p, std::uint32_t value) {
  p.mov32(1, 0xE000ED14);
  p.mov32(0, value);
  p.str(0, 1);
}

void jump(ThumbProgram& p, std::uint32_t to) {
  p.mov32(0, to);
  p.bx(0);
}

const Hostile kHostile[] = {
    {"SysTickStormAtTheFastestReload",
     [](ThumbProgram& p) {
       p.mov32(1, kSystRvr);
       p.movs(0, 1);
       p.str(0, 1);
       p.mov32(1, kSystCsr);
       p.movs(0, 7);
       p.str(0, 1);
       const std::uint32_t loop = p.here();
       p.adds(2, 1);
       p.b(loop);
     },
     {StopCause::TimedOut, StopCause::WallLimit},
     "",
     true},
    {"StoresToOneUnclaimedRegisterForEver",
     [](ThumbProgram& p) { store_walk(p, 0x40070000, 0); },
     {StopCause::TimedOut},
     ""},
    {"StoresAllOverThePeripheralSpace",
     [](ThumbProgram& p) { store_walk(p, 0x40000000, 4); },
     {StopCause::Fault},
     "0x40080000"},
    {"StoresAllOverSramIntoItsEnd",
     [](ThumbProgram& p) { store_walk(p, 0x10000000, 4); },
     {StopCause::Fault},
     "0x10002000"},
    {"ExecutionRunsOffTheEndOfSram",
     [](ThumbProgram& p) { jump(p, 0x10000001); },
     {StopCause::Fault},
     "instruction fetch from 0x10002000"},
    {"ExecutionFromThePeripheralSpace",
     [](ThumbProgram& p) { jump(p, 0x40000001); },
     {StopCause::Fault},
     "execute never"},
    {"ExecutionFrom0x20000000WhereNothingIs",
     [](ThumbProgram& p) { jump(p, 0x20000001); },
     {StopCause::Fault},
     "bus fault: instruction fetch from 0x20000000"},
    {"ABranchToAnEvenAddress",
     [](ThumbProgram& p) { jump(p, 0x300); },
     {StopCause::Fault},
     "usage"},
    {"AStackThatRunsOffTheBottomOfSram",
     [](ThumbProgram& p) {
       const std::uint32_t loop = p.here();
       p.push_r0();
       p.b(loop);
     },
     {StopCause::Fault},
     "write to 0x0FFFFFFC"},
    {"UndefinedInstruction", [](ThumbProgram& p) { p.udf(); }, {StopCause::Fault}, "HardFault"},
    {"UndefinedInstructionWithAHandlerThatReturns",
     [](ThumbProgram& p) { p.udf(); },
     {StopCause::Fault, StopCause::Stuck, StopCause::TimedOut},
     "",
     true},
    {"BkptWithoutADebugger", [](ThumbProgram& p) { p.bkpt(0); }, {StopCause::Fault}, "breakpoint"},
    {"SvcWithoutAHandler", [](ThumbProgram& p) { p.svc(0); }, {StopCause::Fault}, "SVCall"},
    {"SvcThatReturns",
     [](ThumbProgram& p) {
       p.svc(0);
       p.branch_to_self();
     },
     {StopCause::Idle},
     "",
     true},
    {"Wfi",
     [](ThumbProgram& p) {
       p.raw(0xBF30);
       p.branch_to_self();
     },
     {StopCause::Idle, StopCause::Stuck, StopCause::Fault},
     ""},
    {"Wfe",
     [](ThumbProgram& p) {
       p.raw(0xBF20);
       p.branch_to_self();
     },
     {StopCause::Idle, StopCause::Stuck, StopCause::Fault},
     ""},
    {"UnalignedWordLoadFromSram",
     [](ThumbProgram& p) {
       p.mov32(1, 0x10000001);
       p.ldr(0, 1);
       p.branch_to_self();
     },
     {StopCause::Idle},
     ""},
    {"UnalignedLdmAlwaysFaults",
     [](ThumbProgram& p) {
       p.mov32(1, 0x10000002);
       p.raw(0xC901);  // ldm r1!, {r0}
       p.branch_to_self();
     },
     {StopCause::Fault},
     "UNALIGNED): LDM at the unaligned address 0x10000002"},
    {"UnalignedLdrdAlwaysFaults",
     [](ThumbProgram& p) {
       p.mov32(1, 0x10000004 + 1);
       p.raw(0xE9D1);  // ldrd r0, r2, [r1]
       p.raw(0x0200);
       p.branch_to_self();
     },
     {StopCause::Fault},
     "LDRD"},
    {"UnalignedLdrFaultsWithUnalignTrp",
     [](ThumbProgram& p) {
       set_ccr(p, 0x208);
       p.mov32(1, 0x10000001);
       p.ldr(0, 1);
       p.branch_to_self();
     },
     {StopCause::Fault},
     "UNALIGNED): LDR"},
    {"UnalignedLdrWithAnEightBitOffsetFaultsWithUnalignTrp",
     [](ThumbProgram& p) {
       set_ccr(p, 0x208);
       p.mov32(1, 0x10000004);
       p.raw(0xF851);  // ldr.w r0, [r1, #-2]!
       p.raw(0x0D02);
       p.branch_to_self();
     },
     {StopCause::Fault},
     "UNALIGNED): LDR at the unaligned address 0x10000002"},
    {"DivisionByZeroFaultsWithDiv0Trp",
     [](ThumbProgram& p) {
       set_ccr(p, 0x210);
       p.movs(0, 5);
       p.movs(2, 0);
       p.raw(0xFBB0);  // udiv r0, r0, r2
       p.raw(0xF0F2);
       p.branch_to_self();
     },
     {StopCause::Fault},
     "DIVBYZERO"},
    {"DivisionByZeroGivesZeroWithoutTheTrap",
     [](ThumbProgram& p) {
       p.movs(0, 5);
       p.movs(2, 0);
       p.raw(0xFBB0);  // udiv r0, r0, r2
       p.raw(0xF0F2);
       p.branch_to_self();
     },
     {StopCause::Idle},
     ""},
    {"SramBitBandAlias",
     [](ThumbProgram& p) {
       p.mov32(1, 0x22000000);
       p.ldr(0, 1);
     },
     {StopCause::Fault},
     "bit-band"},
    {"PeripheralBitBandAlias",
     [](ThumbProgram& p) {
       p.mov32(1, 0x42000000);
       p.str(0, 1);
     },
     {StopCause::Fault},
     "bit-band"},
    {"AStoreToFlash",
     [](ThumbProgram& p) {
       p.mov32(1, 0x100);
       p.str(0, 1);
     },
     {StopCause::Fault},
     "flash"},
    {"AStoreThatRunsPastTheEndOfSram",
     [](ThumbProgram& p) {
       p.mov32(1, 0x10001FFE);
       p.str(0, 1);
     },
     {StopCause::Fault},
     "0x10002000"},
};

void PrintTo(const Hostile& h, std::ostream* out) { *out << h.name; }

class HostileImage : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileImage, EndsWithAClearReportInBoundedTime) {
  const Hostile& h = GetParam();
  ThumbProgram p;
  h.program(p);
  while (p.here() < kHandler) p.nop();
  p.bx_lr();
  std::vector<std::pair<int, std::uint32_t>> vectors;
  if (h.with_handlers) vectors = {{3, kHandler}, {11, kHandler}, {15, kHandler}};
  SimulatorOptions options;
  options.time_cap = 200 * kTicksPerMs;
  options.wall_limit = 20;
  Simulator sim(p.image(vectors), options);
  const auto start = std::chrono::steady_clock::now();
  const BootResult r = sim.boot();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(wall, 25.0);
  EXPECT_NE(std::find(h.ends.begin(), h.ends.end(), r.cause), h.ends.end())
      << "ended " << describe(r.cause) << ": " << r.message;
  if (!r.ok()) {
    EXPECT_FALSE(r.message.empty()) << describe(r.cause);
  }
  EXPECT_NE(r.message.find(h.says), std::string::npos) << r.message;
  // Every log stays bounded: the reports by what they say, not by how often.
  EXPECT_LE(sim.diagnostics().reports().size(), Diagnostics::kMaxKept);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileImage, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                           return std::string(info.param.name);
                         });

// A store to one unclaimed register in a loop is one report, counted.
TEST(HostileImageLogs, ARepeatedReportIsCountedNotStoredAgain) {
  ThumbProgram p;
  store_walk(p, 0x40070000, 0);
  SimulatorOptions options;
  options.time_cap = 50 * kTicksPerMs;
  Simulator sim(p.image(), options);
  (void)sim.boot();
  ASSERT_EQ(sim.diagnostics().reports().size(), 1u);
  EXPECT_GT(sim.diagnostics().reports()[0].count, 100000u);
}

// The LED toggled in a tight loop for as long as the log lets it: the LED code is decoded as the
// changes come, not from the whole history every few milliseconds, so the boot ends quickly.
TEST(HostileImageLogs, TheLedToggledForEverEndsWithTheLogFull) {
  ThumbProgram p;
  p.mov32(1, 0x50038000);  // GPIO3 DIR: P3_0, the LED, an output
  p.movs(0, 1);
  p.str(0, 1);
  p.mov32(1, 0x50030004);  // GPIO3 DATA through the mask of P3_0 alone
  p.movs(2, 1);
  const std::uint32_t loop = p.here();
  p.str(0, 1);
  p.raw(0x4050);  // eors r0, r2
  p.b(loop);
  Simulator sim(p.image(), SimulatorOptions{});
  const auto start = std::chrono::steady_clock::now();
  const BootResult r = sim.boot();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.cause, StopCause::LogFull) << describe(r.cause) << ": " << r.message;
  EXPECT_LT(wall, 60.0);
  EXPECT_FALSE(r.led_code.has_value());
}

// A firmware that toggles a pin in a tight loop fills the bus log: the boot ends as LogFull.
TEST(HostileImageLogs, APinToggledForEverEndsTheBootWhenTheLogIsFull) {
  ThumbProgram p;
  // GPIO3 DIR (0x50038000) bit 0 set, then DATA (mask 0x3FFC) toggled for ever.
  p.mov32(1, 0x40048080);  // SYSAHBCLKCTRL: the GPIO clock is on at reset
  p.mov32(1, 0x50038000);
  p.movs(0, 1);
  p.str(0, 1);
  p.mov32(1, 0x50033FFC);
  const std::uint32_t loop = p.here();
  p.str(0, 1);
  p.raw(0x4040 | 2 << 3 | 0);  // eors r0, r2  (r2 = 0: unchanged)
  p.adds(0, 1);
  p.b(loop);
  SimulatorOptions options;
  options.bus_log_limit = 100000;
  Simulator sim(p.image(), options);
  const BootResult r = sim.boot();
  EXPECT_EQ(r.cause, StopCause::LogFull) << describe(r.cause) << ": " << r.message;
  EXPECT_NE(r.message.find("bus log"), std::string::npos) << r.message;
}

// Thread mode on the process stack: an SVC stacks on it, the handler runs on the main stack, and
// the return (EXC_RETURN 0xFFFFFFFD) goes back to the process stack.
TEST(HostileImageLogs, AnSvcFromTheProcessStackReturnsToIt) {
  ThumbProgram p;
  p.mov32(0, 0x10001000);
  p.raw(0xF380);  // msr psp, r0
  p.raw(0x8809);
  p.movs(0, 2);
  p.raw(0xF380);  // msr control, r0: thread mode on the process stack
  p.raw(0x8814);
  p.raw(0xF3BF);  // isb
  p.raw(0x8F6F);
  p.movs(0, 0x5A);
  p.svc(0);
  p.push_r0();  // lands below the process stack's top, not the main stack's
  p.branch_to_self();
  while (p.here() < kHandler) p.nop();
  p.mov_from_lr(4);  // r4 = EXC_RETURN
  p.mov_from_sp(5);  // r5 = the handler's SP
  p.bx_lr();
  Simulator sim(p.image({{11, kHandler}}), SimulatorOptions{});
  const BootResult r = sim.boot();
  ASSERT_EQ(r.cause, StopCause::Idle) << describe(r.cause) << ": " << r.message;
  EXPECT_EQ(r.registers.r[4], 0xFFFFFFFDu);
  EXPECT_EQ(r.registers.r[5], 0x10002000u) << "the handler runs on the main stack";
  EXPECT_EQ(r.registers.psp, 0x10001000u - 4);
  EXPECT_EQ(r.registers.msp, 0x10002000u);
  EXPECT_EQ(sim.memory(0x10001000 - 4, 1)[0], 0x5A);
}

// The Cortex-M3 runs code from SRAM: a routine stored there is called and returns.
TEST(HostileImageLogs, CodeCopiedToSramRuns) {
  ThumbProgram p;
  p.mov32(1, 0x10000100);
  p.mov32(0, 0x4770202A);  // movs r0, #42; bx lr
  p.str(0, 1);
  p.mov32(2, 0x10000101);
  p.blx(2);
  p.branch_to_self();
  Simulator sim(p.image(), SimulatorOptions{});
  const BootResult r = sim.boot();
  ASSERT_EQ(r.cause, StopCause::Idle) << describe(r.cause) << ": " << r.message;
  EXPECT_EQ(r.registers.r[0], 42u);
}

// A vector of 0xFFFFFFFF (erased flash) is named as a bad vector, not as a bad EXC_RETURN.
TEST(HostileImageLogs, AnErasedVectorIsReportedAsTheVector) {
  ThumbProgram p;
  p.svc(0);
  p.branch_to_self();
  Simulator sim(p.image({{11, 0xFFFFFFFF}}), SimulatorOptions{});
  const BootResult r = sim.boot();
  EXPECT_EQ(r.cause, StopCause::Fault) << describe(r.cause);
  EXPECT_NE(r.message.find("exception 11 (SVCall) taken through the vector 0xFFFFFFFF"),
            std::string::npos)
      << r.message;
  EXPECT_EQ(r.message.find("EXC_RETURN"), std::string::npos) << r.message;
}

// An interrupt storm with a short wall limit ends as WallLimit, with a message that says so.
TEST(HostileImageLogs, AWallLimitEndsASlowBoot) {
  ThumbProgram p;
  kHostile[0].program(p);
  while (p.here() < kHandler) p.nop();
  p.bx_lr();
  SimulatorOptions options;
  options.wall_limit = 0.2;
  Simulator sim(p.image({{15, kHandler}}), options);
  const BootResult r = sim.boot();
  EXPECT_EQ(r.cause, StopCause::WallLimit) << describe(r.cause) << ": " << r.message;
  EXPECT_NE(r.message.find("wall limit"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace velmo::sim
