// The emulated core on hand-assembled programs and a stand-in for the board: SysTick and
// exception delivery, cycle-exact time, fast-forward equivalence, and the fault reports.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/machine.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;

constexpr std::uint32_t kStub = 0x40000000;
constexpr std::uint32_t kStatus = kStub + 0x0;   // reads `status`
constexpr std::uint32_t kLog = kStub + 0x4;      // writes are recorded with their time
constexpr std::uint32_t kHole = kStub + 0x8;     // no register
constexpr std::uint32_t kClock = kStub + 0xC;    // writes set the ticks per core cycle
constexpr std::uint32_t kBroken = kStub + 0x10;  // the model fails: reads throw, writes run out
constexpr std::uint32_t kSysTick = 0xE000E010;

struct Logged {
  Ticks time;
  std::uint32_t value;
  bool operator==(const Logged&) const = default;
};

RunRequest until_request(Ticks until) {
  RunRequest r;
  r.until = until;
  return r;
}

MachineOptions fast_forward(bool on) {
  MachineOptions o;
  o.fast_forward = on;
  return o;
}

class StubBus final : public DeviceBus {
 public:
  explicit StubBus(Scheduler& scheduler) : scheduler_(scheduler) {}
  std::vector<Range> ranges() const override { return {{kStub, 0x1000}}; }
  std::optional<std::uint32_t> read(std::uint32_t address) override {
    if (address == kStatus) return status;
    if (address == kBroken) throw std::runtime_error("the stub's read failed");
    return std::nullopt;
  }
  bool write(std::uint32_t address, std::uint32_t value) override {
    if (address == kBroken) throw std::bad_alloc();
    if (address == kLog) {
      log.push_back({scheduler_.now(), value});
      return true;
    }
    if (address == kClock) {
      ticks_per_cycle = value;
      return true;
    }
    return false;
  }
  bool read_has_side_effect(std::uint32_t) const override { return false; }
  Ticks core_cycle_ticks() const override { return ticks_per_cycle; }
  std::string describe(std::uint32_t) const override { return "stub"; }

  std::uint32_t status = 0;
  Ticks ticks_per_cycle = 1;
  std::vector<Logged> log;

 private:
  Scheduler& scheduler_;
};

class MachineTest : public ::testing::Test {
 protected:
  Machine& machine(MachineOptions options = {}) {
    machine_.emplace(bus_, scheduler_, diagnostics_, options);
    return *machine_;
  }
  Stop boot(const Image& image, Ticks until, MachineOptions options = {}) {
    scheduler_.reset();
    Machine& m = machine(options);
    EXPECT_EQ(m.reset(image), std::nullopt);
    return m.run(until_request(until));
  }

  // What a run to idle shows, for comparing fast-forward on and off.
  struct Outcome {
    std::vector<Logged> log;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t skipped = 0;
  };
  // `image` from reset to its idle loop within `until`, with the status at 0 and `schedule`
  // putting the run's events in place.
  Outcome run_to_idle(const Image& image, bool fast_forward, const std::function<void()>& schedule,
                      Ticks until) {
    bus_.log.clear();
    bus_.status = 0;
    Machine& m = machine(velmo::sim::fast_forward(fast_forward));
    scheduler_.reset();
    schedule();
    EXPECT_EQ(m.reset(image), std::nullopt);
    const Stop out = m.run(until_request(until));
    EXPECT_EQ(out.cause, StopCause::Idle) << out.message;
    return {bus_.log, m.cycles(), m.instructions(), m.skipped_cycles()};
  }

  Scheduler scheduler_;
  Diagnostics diagnostics_;
  StubBus bus_{scheduler_};
  std::optional<Machine> machine_;
};

// SysTick with reload 999: an exception every 1000 cycles. The handler logs LR and SP and
// clobbers R0-R3; the main loop keeps 0x1234 in R0 and counts in R4.
struct SysTickProgram {
  static constexpr std::uint32_t kReload = 999;
  static constexpr Ticks kEnableCycle = 10;  // instructions before the CSR store
  ThumbProgram p;
  std::uint32_t loop = 0;
  std::uint32_t handler = 0;

  SysTickProgram() {
    p.mov32(5, kSysTick);
    p.mov32(1, kReload);
    p.str(1, 5, 4);  // RVR
    p.movs(1, 0);
    p.str(1, 5, 8);  // CVR
    p.mov32(0, 0x1234);
    p.movs(1, 7);
    p.str(1, 5, 0);  // CSR: ENABLE, TICKINT, CLKSOURCE
    loop = p.here();
    p.adds(4, 1);
    p.b(loop);
    handler = p.here();
    p.mov32(6, kLog);
    p.mov_from_lr(1);
    p.str(1, 6);
    p.mov_from_sp(2);
    p.str(2, 6);
    p.movs(0, 0);
    p.movs(3, 0);
    p.bx_lr();
  }
};

TEST_F(MachineTest, SysTickExceptionsComeEveryReloadPlusOneCyclesWithAStackedFrame) {
  SysTickProgram prog;
  const Stop out = boot(prog.p.image({{15, prog.handler}}), 5600);
  ASSERT_EQ(out.cause, StopCause::Time) << out.message;

  // Entry at the first instruction boundary at or after the 1 to 0 step (enable + reload + 1):
  // the main loop's taken branch takes 1 + P cycles, so entry comes up to P cycles late. Then 12
  // cycles of entry and 3 one-cycle instructions to the store of LR.
  const Ticks first = SysTickProgram::kEnableCycle + SysTickProgram::kReload + 1 + 12 + 3;
  ASSERT_EQ(bus_.log.size(), 10u);
  for (std::size_t i = 0; i < bus_.log.size(); i += 2) {
    EXPECT_GE(bus_.log[i].time, first + 1000 * (i / 2)) << "tick " << i / 2;
    EXPECT_LE(bus_.log[i].time, first + 1000 * (i / 2) + kRefill) << "tick " << i / 2;
    EXPECT_EQ(bus_.log[i].value, 0xFFFFFFF9u) << "EXC_RETURN for thread mode on the main stack";
    EXPECT_EQ(bus_.log[i + 1].value, 0x10002000u - 32) << "eight-word frame";
  }
  // The frame of the last exception: R0 as the main loop had it, the return address in the
  // loop, xPSR with the Thumb bit.
  std::uint32_t frame[8];
  ASSERT_TRUE(machine_->read_memory(0x10002000 - 32,
                                    {reinterpret_cast<std::uint8_t*>(frame), sizeof frame}));
  EXPECT_EQ(frame[0], 0x1234u);
  EXPECT_TRUE(frame[6] == prog.loop || frame[6] == prog.loop + 2) << std::hex << frame[6];
  EXPECT_NE(frame[7] & (1u << 24), 0u);
  // Unstacked on return: R0 is back, SP is back, the loop goes on counting.
  const CpuRegisters regs = machine_->registers();
  EXPECT_EQ(regs.r[0], 0x1234u);
  EXPECT_EQ(regs.sp, 0x10002000u);
  EXPECT_EQ(regs.ipsr(), 0u);
  // A pass of the loop is ADDS (1) and a taken B (1 + P): 4 cycles.
  EXPECT_GT(regs.r[4], 1200u);
}

// An SVC from thread mode with a value of its own in every register the frame holds, and a
// handler that clobbers them all: the frame holds R0-R3, R12, LR, the return address and xPSR in
// that order (ARMv7-M ARM B1.5.6, PushStack), and the return gives every one of them back.
TEST_F(MachineTest, AnExceptionStacksAllEightFrameWordsInOrderAndUnstacksThem) {
  constexpr std::uint32_t kStackTop = 0x10002000;
  constexpr std::uint32_t kR12 = 12;
  constexpr std::uint32_t kLr = 14;
  ThumbProgram p;
  for (int r = 0; r < 4; ++r) p.mov32(r, 0xC0DE0000u + static_cast<std::uint32_t>(r));
  p.mov32(kR12, 0xC0DE000C);
  p.mov32(kLr, 0xC0DE000E);
  p.movs(4, 0);
  p.cmp(4, 1);  // N set; Z, C and V clear
  p.svc(0);
  const std::uint32_t return_address = p.here();
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  p.movs(0, 0);  // Z set, N clear
  p.movs(1, 0);
  p.movs(2, 0);
  p.movs(3, 0);
  p.raw(0x4684);  // mov r12, r0
  p.bx_lr();
  const Stop out = boot(p.image({{11, handler}}), 10'000);
  ASSERT_EQ(out.cause, StopCause::Idle) << out.message;

  std::uint32_t frame[8];
  ASSERT_TRUE(machine_->read_memory(kStackTop - 32,
                                    {reinterpret_cast<std::uint8_t*>(frame), sizeof frame}));
  const std::uint32_t want[8] = {0xC0DE0000, 0xC0DE0001,     0xC0DE0002, 0xC0DE0003, 0xC0DE000C,
                                 0xC0DE000E, return_address, 0x81000000};  // xPSR: N and T
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(frame[i], want[i]) << "frame word " << i;
  }
  const CpuRegisters regs = machine_->registers();
  for (int r = 0; r < 4; ++r) EXPECT_EQ(regs.r[r], want[r]) << "R" << r;
  EXPECT_EQ(regs.r[kR12], 0xC0DE000Cu);
  EXPECT_EQ(regs.lr, 0xC0DE000Eu);
  EXPECT_EQ(regs.pc, return_address);
  EXPECT_EQ(regs.xpsr & 0xF8000000u, 0x80000000u) << "the flags as stacked";
  EXPECT_EQ(regs.sp, kStackTop);
  EXPECT_EQ(regs.ipsr(), 0u);
}

TEST_F(MachineTest, StoppingAndResumingAnywhereGivesTheSameRun) {
  SysTickProgram prog;
  const Image image = prog.p.image({{15, prog.handler}});
  boot(image, 4321);
  const std::vector<Logged> whole = bus_.log;
  const CpuRegisters whole_regs = machine_->registers();
  const std::uint64_t whole_cycles = machine_->cycles();
  EXPECT_GE(whole_cycles, 4321u) << "the first instruction boundary at or after the time";
  EXPECT_LE(whole_cycles, 4321u + kRefill);
  for (Ticks slice : {1, 2, 3, 7, 13}) {
    bus_.log.clear();
    scheduler_.reset();
    Machine& m = machine();
    ASSERT_EQ(m.reset(image), std::nullopt);
    for (Ticks t = slice; t < 4321 + slice; t += slice)
      m.run(until_request(std::min<Ticks>(t, 4321)));
    EXPECT_EQ(bus_.log, whole) << "slices of " << slice;
    EXPECT_EQ(m.registers().r[4], whole_regs.r[4]) << "slices of " << slice;
    EXPECT_EQ(m.cycles(), whole_cycles) << "slices of " << slice;
  }
}

TEST_F(MachineTest, ASlowerCoreClockStretchesTime) {
  // Five instructions at 6 ticks a cycle, the clock switch, then the log store at 1 tick.
  ThumbProgram p;
  p.mov32(1, kClock);
  p.mov32(2, kLog);
  p.movs(0, 1);
  p.str(0, 1);  // cycle 5: the clock becomes 1 tick a cycle from here
  p.str(0, 2);  // cycle 6
  p.branch_to_self();
  bus_.ticks_per_cycle = 6;
  EXPECT_EQ(boot(p.image(), kTicksPerMs).cause, StopCause::Idle);
  ASSERT_EQ(bus_.log.size(), 1u);
  EXPECT_EQ(bus_.log[0].time, 5u * 6 + 1);
}

// SysTick started with reload 999 (an exception every 1000 cycles), through R5 and R1.
void start_systick(ThumbProgram& p) {
  p.mov32(5, kSysTick);
  p.mov32(1, 999);
  p.str(1, 5, 4);
  p.movs(1, 7);
  p.str(1, 5, 0);
}

// Polls the stub's status until an event sets it, with SysTick running, then logs.
struct PollProgram {
  ThumbProgram p;
  std::uint32_t handler = 0;
  PollProgram() {
    start_systick(p);
    p.mov32(1, kStatus);
    p.mov32(2, kLog);
    const std::uint32_t poll = p.here();
    p.ldr(3, 1);
    p.cmp(3, 0);
    p.beq(poll);
    p.str(3, 2);
    p.branch_to_self();
    handler = p.here();
    p.bx_lr();
  }
};

TEST_F(MachineTest, FastForwardSkipsABusyWaitWithTheSameResult) {
  PollProgram prog;
  const Image image = prog.p.image({{15, prog.handler}});
  const auto schedule = [this] { scheduler_.schedule_at(123457, [this] { bus_.status = 5; }); };
  const Outcome fast = run_to_idle(image, true, schedule, kTicksPerMs * 10);
  const Outcome slow = run_to_idle(image, false, schedule, kTicksPerMs * 10);
  ASSERT_EQ(fast.log.size(), 1u);
  EXPECT_EQ(fast.log[0].value, 5u);
  EXPECT_GT(fast.log[0].time, 123457u);
  EXPECT_LT(fast.log[0].time, 123457u + 20);
  EXPECT_EQ(fast.log, slow.log);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_GT(fast.skipped, 100000u);
  EXPECT_EQ(slow.skipped, 0u);
}

// A wait whose address comes from the result just before the load, a cycle more each pass: the
// skipped passes count it as the passes run do.
TEST_F(MachineTest, AWaitWhoseLoadWaitsForItsAddressIsSkippedWithTheSameResult) {
  ThumbProgram p;
  start_systick(p);
  p.mov32(1, kStatus);
  p.mov32(2, kLog);
  const std::uint32_t poll = p.here();
  p.raw(0x1C0D);  // ADDS R5, R1, #0
  p.ldr(3, 5);
  p.cmp(3, 0);
  p.beq(poll);
  p.str(3, 2);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  p.bx_lr();
  const Image image = p.image({{15, handler}});
  const auto schedule = [this] { scheduler_.schedule_at(123457, [this] { bus_.status = 5; }); };
  const Outcome fast = run_to_idle(image, true, schedule, kTicksPerMs * 10);
  const Outcome slow = run_to_idle(image, false, schedule, kTicksPerMs * 10);
  ASSERT_EQ(fast.log.size(), 1u);
  EXPECT_EQ(fast.log, slow.log);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_GT(fast.skipped, 100000u);
}

// The same wait with the status read in a function below the loop, called every pass: a call
// back down is no loop's closing branch, and the wait is still one to skip.
TEST_F(MachineTest, AWaitThatCallsAFunctionBelowItIsSkippedWithTheSameResult) {
  ThumbProgram p;
  const std::uint32_t read_status = p.here() + 2;
  p.b(read_status + 4);
  p.ldr(3, 1);
  p.bx_lr();
  start_systick(p);
  p.mov32(1, kStatus);
  p.mov32(2, kLog);
  p.mov32(6, read_status | 1);
  const std::uint32_t poll = p.here();
  p.blx(6);
  p.cmp(3, 0);
  p.beq(poll);
  p.str(3, 2);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  p.bx_lr();
  const Image image = p.image({{15, handler}});
  const auto schedule = [this] { scheduler_.schedule_at(123457, [this] { bus_.status = 5; }); };
  const Outcome fast = run_to_idle(image, true, schedule, kTicksPerMs * 10);
  const Outcome slow = run_to_idle(image, false, schedule, kTicksPerMs * 10);
  ASSERT_EQ(fast.log.size(), 1u);
  EXPECT_EQ(fast.log[0].value, 5u);
  EXPECT_EQ(fast.log, slow.log);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_GT(fast.skipped, 100000u);
}

// A poll with a time-out, as a driver waits for a bus: it reads the status register and counts
// a register down, and ends when the status turns 5 or the count runs out; it then logs what is
// left of the count. SysTick interrupts come every 1000 cycles.
struct TimedPollProgram {
  ThumbProgram p;
  std::uint32_t handler = 0;
  explicit TimedPollProgram(std::uint32_t count) {
    start_systick(p);
    p.mov32(1, kStatus);
    p.mov32(2, kLog);
    p.mov32(4, count);
    const std::uint32_t poll = p.here();
    p.ldr(3, 1);
    p.cmp(3, 5);
    const std::uint32_t exit_branch = p.here();
    p.beq(exit_branch + 8);  // to the store below
    p.subs(4, 1);
    p.bne(poll);
    p.nop();
    p.str(4, 2);
    p.branch_to_self();
    handler = p.here();
    p.bx_lr();
  }
};

struct TimedPollCase {
  const char* name;
  std::uint32_t count;
  Ticks status_at;  // when the status turns 5
  bool timed_out;
};

class TimedPollTest : public MachineTest, public ::testing::WithParamInterface<TimedPollCase> {};

TEST_P(TimedPollTest, IsAdvancedByWholePassesWithTheSameResult) {
  const TimedPollCase& c = GetParam();
  const TimedPollProgram prog(c.count);
  const Image image = prog.p.image({{15, prog.handler}});
  const auto schedule = [&] { scheduler_.schedule_at(c.status_at, [this] { bus_.status = 5; }); };
  const Outcome fast = run_to_idle(image, true, schedule, kTicksPerMs * 20);
  const Outcome slow = run_to_idle(image, false, schedule, kTicksPerMs * 20);
  ASSERT_EQ(fast.log.size(), 1u);
  EXPECT_EQ(fast.log[0].value == 0, c.timed_out) << fast.log[0].value;
  EXPECT_EQ(fast.log, slow.log);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_GT(fast.skipped, 50000u);  // most of the wait was not run instruction by instruction
}

INSTANTIATE_TEST_SUITE_P(
    Polls, TimedPollTest,
    ::testing::Values(TimedPollCase{"TheStatusComesFirst", 1'000'000, 500'000, false},
                      TimedPollCase{"TheCountRunsOut", 60'000, 20 * kTicksPerMs, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver that waits for the status to turn 1, logs, waits for it to turn 0, logs, three times
// over: the same two waits again and again, as an LCD driver waits for every byte.
TEST_F(MachineTest, WaitsMetAgainAndAgainGiveTheSameResultsAsRunningThem) {
  ThumbProgram p;
  p.mov32(1, kStatus);
  p.mov32(2, kLog);
  p.movs(4, 3);
  const std::uint32_t round = p.here();
  const std::uint32_t wait_high = p.here();
  p.ldr(3, 1);
  p.cmp(3, 1);
  p.bne(wait_high);
  p.str(3, 2);
  const std::uint32_t wait_low = p.here();
  p.ldr(3, 1);
  p.cmp(3, 0);
  p.bne(wait_low);
  p.str(3, 2);
  p.subs(4, 1);
  p.bne(round);
  p.branch_to_self();
  const Image image = p.image();
  const auto schedule = [this] {
    for (int i = 1; i <= 6; ++i) {
      scheduler_.schedule_at(static_cast<Ticks>(i) * 40'000 + 7 * i,
                             [this, i] { bus_.status = i % 2; });
    }
  };
  const Outcome fast = run_to_idle(image, true, schedule, kTicksPerMs * 10);
  const Outcome slow = run_to_idle(image, false, schedule, kTicksPerMs * 10);
  ASSERT_EQ(fast.log.size(), 6u);
  for (std::size_t i = 0; i < fast.log.size(); ++i) {
    EXPECT_EQ(fast.log[i].value, (i + 1) % 2) << i;
    EXPECT_GE(fast.log[i].time, (i + 1) * 40'000) << i;  // after the change it waited for
  }
  EXPECT_EQ(fast.log, slow.log);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_GT(fast.skipped, 200'000u);
}

// A wait on a word in SRAM that the SysTick handler counts up reads no device register: the
// events that fall due meanwhile run at their own times all the same.
TEST_F(MachineTest, AWaitOnSramLetsTheEventsMeanwhileRunAtTheirTimes) {
  constexpr std::uint32_t kTicks = kSramBase + 0x100;
  ThumbProgram p;
  p.mov32(6, kTicks);
  start_systick(p);
  const std::uint32_t wait = p.here();
  p.ldr(0, 6);
  p.cmp(0, 5);
  p.bne(wait);
  p.mov32(2, kLog);
  p.str(0, 2);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  p.ldr(0, 6);
  p.adds(0, 1);
  p.str(0, 6);
  p.bx_lr();
  const Image image = p.image({{15, handler}});
  std::vector<Ticks> events;
  const auto schedule = [&] {
    events.clear();
    for (Ticks at : {Ticks{1'234}, Ticks{2'500}, Ticks{3'001}, Ticks{4'777}}) {
      scheduler_.schedule_at(at, [this, &events] { events.push_back(scheduler_.now()); });
    }
  };
  const Outcome fast = run_to_idle(image, true, schedule, kTicksPerMs * 10);
  const std::vector<Ticks> fast_events = events;
  const Outcome slow = run_to_idle(image, false, schedule, kTicksPerMs * 10);
  EXPECT_EQ(fast_events, (std::vector<Ticks>{1'234, 2'500, 3'001, 4'777}));
  ASSERT_EQ(fast.log.size(), 1u);
  EXPECT_EQ(fast.log[0].value, 5u);
  EXPECT_EQ(fast_events, events);
  EXPECT_EQ(fast.log, slow.log);
  EXPECT_EQ(fast.cycles, slow.cycles);
}

struct FaultCase {
  const char* name;
  void (*program)(ThumbProgram&);
  const char* cause;
  StopCause stop;  // a fault the core cannot take is a lock-up
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public MachineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EndsTheRunWithTheCauseAndThePc) {
  ThumbProgram p;
  GetParam().program(p);
  const Stop out = boot(p.image(), kTicksPerMs);
  EXPECT_EQ(out.cause, GetParam().stop);
  EXPECT_NE(out.message.find(GetParam().cause), std::string::npos) << out.message;
  EXPECT_GE(out.pc, ThumbProgram::kCodeBase) << out.message;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"SysTickThroughAZeroVector",
                                [](ThumbProgram& p) {
                                  p.mov32(5, kSysTick);
                                  p.movs(1, 99);
                                  p.str(1, 5, 4);
                                  p.movs(1, 7);
                                  p.str(1, 5, 0);
                                  const std::uint32_t loop = p.here();
                                  p.adds(4, 1);
                                  p.b(loop);
                                },
                                "exception 15 (SysTick) taken through a zero vector",
                                StopCause::Lockup},
                      FaultCase{"FetchFromUnmappedAddress",
                                [](ThumbProgram& p) {
                                  p.mov32(0, 0x20000001);
                                  p.blx(0);
                                },
                                "instruction fetch from 0x20000000", StopCause::Lockup},
                      FaultCase{"UndefinedInstruction", [](ThumbProgram& p) { p.udf(); },
                                "HardFault) taken through a zero vector", StopCause::Lockup},
                      FaultCase{"ReadOutsideTheMemoryMap",
                                [](ThumbProgram& p) {
                                  p.mov32(1, 0x60000000);
                                  p.ldr(0, 1);
                                },
                                "bus fault: read of 0x60000000, outside the memory map, by the "
                                "instruction at 0x00000208",
                                StopCause::Lockup},
                      FaultCase{"BitBandAlias",
                                [](ThumbProgram& p) {
                                  p.mov32(1, 0x22000000);
                                  p.ldr(0, 1);
                                },
                                "bit-banding is not modelled", StopCause::Fault},
                      FaultCase{"WaitThatNothingEnds",
                                [](ThumbProgram& p) {
                                  p.mov32(1, kStatus);
                                  const std::uint32_t poll = p.here();
                                  p.ldr(0, 1);
                                  p.cmp(0, 0);
                                  p.beq(poll);
                                },
                                "stuck", StopCause::Stuck}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MachineTest, AnUnclaimedAccessIsReportedWithItsPcAndIsFatalWhenStrict) {
  ThumbProgram p;
  p.mov32(1, kHole);
  const std::uint32_t load = p.here();
  p.ldr(0, 1);
  p.branch_to_self();
  const Image image = p.image();

  EXPECT_EQ(boot(image, kTicksPerMs).cause, StopCause::Idle);
  ASSERT_EQ(diagnostics_.reports().size(), 1u);
  EXPECT_EQ(diagnostics_.reports()[0].severity, Severity::Violation);
  EXPECT_EQ(diagnostics_.reports()[0].pc, load);
  EXPECT_NE(diagnostics_.reports()[0].message.find("0x40000008"), std::string::npos);

  diagnostics_.clear();
  MachineOptions strict_options;
  strict_options.strict = true;
  const Stop strict = boot(image, kTicksPerMs, strict_options);
  EXPECT_EQ(strict.cause, StopCause::Strict);
  EXPECT_NE(strict.message.find("no register"), std::string::npos) << strict.message;
}

// A model that fails inside the engine's memory path ends the run with the reason; nothing
// after the access runs.
TEST_F(MachineTest, AModelThatFailsInAnAccessEndsTheRunWithTheReason) {
  const struct {
    bool store;
    const char* reason;
  } cases[] = {{false, "the stub's read failed"}, {true, "out of memory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ThumbProgram p;
    p.mov32(1, kBroken);
    if (c.store) {
      p.str(0, 1);
    } else {
      p.ldr(0, 1);
    }
    p.mov32(1, kLog);
    p.str(0, 1);
    p.branch_to_self();
    bus_.log.clear();
    const Stop out = boot(p.image(), kTicksPerMs);
    EXPECT_EQ(out.cause, StopCause::Fault);
    EXPECT_NE(out.message.find(c.reason), std::string::npos) << out.message;
    EXPECT_TRUE(bus_.log.empty());
  }
}

TEST_F(MachineTest, TheBootRomRefusesAnImageWithoutItsChecksum) {
  ThumbProgram p;
  p.branch_to_self();
  std::vector<std::uint8_t> bytes = p.image().flash();
  bytes.resize(0x210);
  std::uint32_t word7;
  std::memcpy(&word7, bytes.data() + 28, 4);
  word7 += 1;  // the checksum, now one more
  std::memcpy(bytes.data() + 28, &word7, 4);
  const auto refused = machine().reset(Image::from_bytes(bytes));
  ASSERT_TRUE(refused.has_value());
  EXPECT_NE(refused->find("sum to 0x00000001, not 0"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace velmo::sim
