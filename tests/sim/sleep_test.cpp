// WFI and WFE on the core and the board: programs of our own where CT32B0's MR0 resets TC every
// 1 ms and interrupts, and the thread sleeps in between. The core wakes at the match's own
// cycle, sleeps through no instruction, and each mode of waking (an interrupt taken, PRIMASK's
// wake without it, the event register, SEVONPEND, SLEEPONEXIT) ends the sleep where the
// ARMv7-M architecture says.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "board/board.h"
#include "board/wiring.h"
#include "core/execution-observer.h"
#include "core/machine.h"
#include "models/counter-timer.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;
using test::write_word;

constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr std::uint32_t kCt32b0 = 0x40014000;
constexpr std::uint32_t kGpio3Dir = 0x50038000;
constexpr std::uint32_t kGpio3Pin0 = 0x50030004;  // the data register masked to bit 0
constexpr std::uint32_t kIser1 = 0xE000E104;
constexpr std::uint32_t kScr = 0xE000ED10;
constexpr unsigned kIrqCt32b0 = 43;
constexpr std::uint32_t kCyclesPerMs = 12000;  // the 12 MHz RC oscillator after reset
constexpr std::uint16_t kWfi = 0xBF30;
constexpr std::uint16_t kWfe = 0xBF20;
constexpr std::uint16_t kSev = 0xBF40;
constexpr std::uint16_t kCpsidI = 0xB672;

struct TimerSetup {
  std::uint32_t scr = 0;
  bool enable_in_nvic = true;
  bool interrupt_on_match = true;
};

// CT32B0 matching every 1 ms from CEN; then `thread`, which the program's end follows: r5 = 1
// and a branch to itself. The handler clears IR and toggles the LED (P3_0).
Image timer_program(const TimerSetup& setup, const std::function<void(ThumbProgram&)>& thread) {
  ThumbProgram p;
  p.mov32(2, kAhbClkCtrl);
  p.ldr(1, 2);
  p.mov32(0, 1u << 9);  // CT32B0's clock
  p.raw(0x4301);        // ORRS R1, R0
  p.str(1, 2);
  write_word(p, kGpio3Dir, 1);
  write_word(p, kScr, setup.scr);
  write_word(p, kCt32b0 + CounterTimer::MR0, kCyclesPerMs - 1);
  write_word(p, kCt32b0 + CounterTimer::MCR, setup.interrupt_on_match ? 3 : 2);
  if (setup.enable_in_nvic) write_word(p, kIser1, 1u << (kIrqCt32b0 - 32));
  write_word(p, kCt32b0 + CounterTimer::TCR, CounterTimer::CEN);
  thread(p);
  p.movs(5, 1);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  write_word(p, kCt32b0 + CounterTimer::IR, 1);
  p.mov32(2, kGpio3Pin0);
  p.ldr(0, 2);
  p.movs(1, 1);
  p.raw(0x4048);  // EORS R0, R1
  p.str(0, 2);
  p.bx_lr();
  return p.image({{16 + static_cast<int>(kIrqCt32b0), handler}});
}

// `halfword` in a loop for ever: the program's end is never reached.
std::function<void(ThumbProgram&)> loop_of(std::uint16_t halfword) {
  return [halfword](ThumbProgram& p) {
    const std::uint32_t loop = p.here();
    p.raw(halfword);
    p.b(loop);
  };
}

// Adds up what the observer is told, which must come to the machine's own counts.
class CycleSum final : public ExecutionObserver {
 public:
  void on_retired(std::uint32_t, std::uint64_t c, bool) override {
    cycles += c;
    ++instructions;
  }
  void on_passes_skipped(std::uint64_t, std::uint64_t) override { skipped = true; }
  void on_exception_entry(std::uint32_t, std::uint32_t, std::uint64_t c) override { cycles += c; }
  void on_exception_return(std::uint32_t, std::uint64_t c) override { cycles += c; }
  void on_slept(std::uint64_t c) override { slept += c; }
  std::uint64_t cycles = 0;
  std::uint64_t slept = 0;
  std::uint64_t instructions = 0;
  bool skipped = false;
};

// One board and core for each run.
struct World {
  explicit World(MachineOptions options) : machine(board, scheduler, diagnostics, options) {}
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  Machine machine;
};

class SleepTest : public ::testing::Test {
 protected:
  Stop run(const Image& image, Ticks until, bool stop_on_idle = false,
           MachineOptions options = {}) {
    world_ = std::make_unique<World>(options);
    EXPECT_EQ(machine().reset(image), std::nullopt);
    RunRequest request;
    request.until = until;
    request.stop_on_idle = stop_on_idle;
    return machine().run(request);
  }
  Machine& machine() { return world_->machine; }
  std::vector<Ticks> entries() const {
    std::vector<Ticks> times;
    for (const ExceptionEvent& e : world_->machine.exception_log()) {
      if (e.entry) times.push_back(e.time);
    }
    return times;
  }
  std::vector<Ticks> led_toggles() const {
    std::vector<Ticks> times;  // the LED's edges after DIR made it an output
    for (const PinChange& c : world_->log.pins) {
      if (c.pin == kPinLed) times.push_back(c.time);
    }
    if (!times.empty()) times.erase(times.begin());
    return times;
  }
  std::uint32_t r5() const { return world_->machine.read_register(CoreReg::R5); }
  Ticks cycle() const { return world_->board.core_cycle_ticks(); }
  const Diagnostics& diagnostics() const { return world_->diagnostics; }

 private:
  std::unique_ptr<World> world_;
};

TEST_F(SleepTest, WfiSleepsFromMatchToMatchAndWakesAtTheMatchsOwnCycle) {
  const Ticks until = 50 * kTicksPerMs + kTicksPerMs / 2;
  // The same program with a NOP where the WFI is: the core busy-waits, and takes each
  // interrupt at the first instruction boundary at or after the match.
  ASSERT_EQ(run(timer_program({}, loop_of(0xBF00)), until).cause, StopCause::Time);
  const std::vector<Ticks> busy = entries();
  ASSERT_EQ(run(timer_program({}, loop_of(kWfi)), until).cause, StopCause::Time);
  const std::vector<Ticks> asleep = entries();
  ASSERT_EQ(asleep.size(), 50u);
  ASSERT_EQ(busy.size(), asleep.size());
  for (std::size_t i = 0; i < asleep.size(); ++i) {
    // The boundary after the match is at most the loop's branch (1 + 2 cycles) away.
    EXPECT_LE(asleep[i], busy[i]) << "entry " << i;
    EXPECT_LT(busy[i] - asleep[i], 3 * cycle()) << "entry " << i;
    if (i > 0) {
      EXPECT_EQ(asleep[i] - asleep[i - 1], kTicksPerMs) << "entry " << i;
    }
  }
  const std::vector<Ticks> toggles = led_toggles();
  ASSERT_EQ(toggles.size(), 50u);
  for (std::size_t i = 1; i < toggles.size(); ++i) {
    EXPECT_EQ(toggles[i] - toggles[i - 1], kTicksPerMs) << "toggle " << i;
  }
  // Some 20 instructions a millisecond ran, against 12 000 cycles: the rest were slept.
  EXPECT_LT(machine().instructions(), 50u * 30u);
  EXPECT_GT(machine().slept_cycles(), 50u * (kCyclesPerMs - 200));
  EXPECT_EQ(r5(), 0u);
  for (const Report& r : diagnostics().reports()) ADD_FAILURE() << r.source << ": " << r.message;
}

TEST(SleepObserver, IsToldOfTheCyclesSleptApartFromTheInstructions) {
  World world{MachineOptions{}};
  CycleSum sum;
  ASSERT_EQ(world.machine.reset(timer_program({}, loop_of(kWfi))), std::nullopt);
  world.machine.set_observer(&sum);
  RunRequest request;
  request.until = 10 * kTicksPerMs;
  request.stop_on_idle = false;
  ASSERT_EQ(world.machine.run(request).cause, StopCause::Time);
  EXPECT_EQ(sum.cycles + sum.slept, world.machine.cycles());
  EXPECT_EQ(sum.slept, world.machine.slept_cycles());
  EXPECT_EQ(sum.instructions, world.machine.instructions());
  EXPECT_GT(sum.slept, 9 * kCyclesPerMs);
}

TEST_F(SleepTest, FastForwardOffSleepsTheSameCycles) {
  const Ticks until = 20 * kTicksPerMs;
  ASSERT_EQ(run(timer_program({}, loop_of(kWfi)), until).cause, StopCause::Time);
  const std::vector<Ticks> with = entries();
  const std::uint64_t slept = machine().slept_cycles();
  ASSERT_EQ(run(timer_program({}, loop_of(kWfi)), until, false, {.fast_forward = false}).cause,
            StopCause::Time);
  EXPECT_EQ(entries(), with);
  EXPECT_EQ(machine().slept_cycles(), slept);
}

TEST_F(SleepTest, WfiWithPrimaskSetWakesAtTheMatchWithoutTakingTheInterrupt) {
  const Stop stop = run(timer_program({},
                                      [](ThumbProgram& p) {
                                        p.raw(kCpsidI);
                                        p.raw(kWfi);
                                      }),
                        5 * kTicksPerMs, true);
  EXPECT_EQ(stop.cause, StopCause::Idle) << stop.message;  // at the program's end
  EXPECT_EQ(r5(), 1u);
  EXPECT_TRUE(entries().empty());
  // Woken at the first match, 1 ms after CEN: the branch to itself comes right after.
  EXPECT_GE(stop.time, kTicksPerMs);
  EXPECT_LT(stop.time, kTicksPerMs + 60 * cycle());  // CEN comes some 40 cycles after reset
}

TEST_F(SleepTest, WfeSleepsUntilAnInterruptAndAfterItsReturnCompletesAtOnce) {
  // From reset the event register is clear: the first WFE sleeps until the first match; the
  // handler's entry and return set the register, which the second WFE clears and goes on.
  const Stop stop = run(timer_program({},
                                      [](ThumbProgram& p) {
                                        p.raw(kWfe);
                                        p.raw(kWfe);
                                      }),
                        5 * kTicksPerMs, true);
  EXPECT_EQ(stop.cause, StopCause::Idle) << stop.message;
  EXPECT_EQ(r5(), 1u);
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_LT(stop.time, kTicksPerMs + 200 * cycle());
  for (const Report& r : diagnostics().reports()) ADD_FAILURE() << r.source << ": " << r.message;
}

TEST_F(SleepTest, TheWideEncodingsSleepAsTheNarrowOnesDo) {
  // WFE.W sleeps to the first match, then WFI.W to the second.
  const Stop stop = run(timer_program({},
                                      [](ThumbProgram& p) {
                                        p.raw(0xF3AF);
                                        p.raw(0x8002);
                                        p.raw(0xF3AF);
                                        p.raw(0x8003);
                                      }),
                        5 * kTicksPerMs, true);
  EXPECT_EQ(stop.cause, StopCause::Idle) << stop.message;
  EXPECT_EQ(r5(), 1u);
  EXPECT_EQ(entries().size(), 2u);
  EXPECT_GT(stop.time, 2 * kTicksPerMs);
  EXPECT_LT(stop.time, 2 * kTicksPerMs + 200 * cycle());
}

TEST_F(SleepTest, SevSetsTheEventRegisterSoThatWfeGoesOn) {
  const Stop stop = run(timer_program({},
                                      [](ThumbProgram& p) {
                                        p.raw(kSev);
                                        p.raw(kWfe);
                                      }),
                        5 * kTicksPerMs, true);
  EXPECT_EQ(stop.cause, StopCause::Idle);
  EXPECT_EQ(r5(), 1u);
  EXPECT_TRUE(entries().empty());  // it never slept to the first match
  EXPECT_LT(stop.time, kTicksPerMs / 10);
}

TEST_F(SleepTest, SevOnPendWakesWfeOnAnInterruptThatIsNotEnabled) {
  const TimerSetup setup{.scr = SystemControlSpace::kScrSevOnPend, .enable_in_nvic = false};
  const Stop stop =
      run(timer_program(setup, [](ThumbProgram& p) { p.raw(kWfe); }), 5 * kTicksPerMs, true);
  EXPECT_EQ(stop.cause, StopCause::Idle);
  EXPECT_EQ(r5(), 1u);
  EXPECT_TRUE(entries().empty());
  EXPECT_GE(stop.time, kTicksPerMs);
  EXPECT_LT(stop.time, kTicksPerMs + 60 * cycle());  // CEN comes some 40 cycles after reset
}

TEST_F(SleepTest, WithoutSevOnPendADisabledInterruptLeavesWfeAsleep) {
  const TimerSetup setup{.enable_in_nvic = false};
  const Stop stop =
      run(timer_program(setup, [](ThumbProgram& p) { p.raw(kWfe); }), 5 * kTicksPerMs, false);
  EXPECT_EQ(stop.cause, StopCause::Time);
  EXPECT_EQ(r5(), 0u);
  EXPECT_GT(machine().slept_cycles(), 4 * kCyclesPerMs);
}

TEST_F(SleepTest, SleepOnExitSleepsAfterEachHandlerInsteadOfReturningToTheThread) {
  const TimerSetup setup{.scr = SystemControlSpace::kScrSleepOnExit};
  const Stop stop = run(timer_program(setup, [](ThumbProgram& p) { p.raw(kWfi); }),
                        10 * kTicksPerMs + kTicksPerMs / 2, true);
  EXPECT_EQ(stop.cause, StopCause::Time);
  EXPECT_EQ(entries().size(), 10u);
  EXPECT_EQ(led_toggles().size(), 10u);
  EXPECT_EQ(r5(), 0u);  // the thread never went on after its WFI
  EXPECT_LT(machine().instructions(), 10u * 30u);
}

TEST_F(SleepTest, NothingToWakeTheCoreIsIdleInThreadModeOrSleepsToTheRunsEnd) {
  ThumbProgram p;  // no timer, no interrupt: nothing can change
  p.raw(kWfi);
  p.movs(5, 1);
  p.branch_to_self();
  const Image image = p.image();
  const Stop idle = run(image, kForever, true);
  EXPECT_EQ(idle.cause, StopCause::Idle) << idle.message;
  EXPECT_LT(idle.time, kTicksPerMs / 10);
  EXPECT_EQ(r5(), 0u);
  const Stop stuck = run(image, kForever, false);
  EXPECT_EQ(stuck.cause, StopCause::Stuck);
  EXPECT_NE(stuck.message.find("asleep (WFI)"), std::string::npos) << stuck.message;
  const Stop timed = run(image, 3 * kTicksPerMs, false);
  EXPECT_EQ(timed.cause, StopCause::Time);
  EXPECT_EQ(timed.time, 3 * kTicksPerMs);
  EXPECT_EQ(r5(), 0u);
}

TEST_F(SleepTest, DeepSleepIsReportedAsNotModelledAndSleepsAsSleepMode) {
  const TimerSetup setup{.scr = SystemControlSpace::kScrSleepDeep};
  ASSERT_EQ(run(timer_program(setup, loop_of(kWfi)), 5 * kTicksPerMs + kTicksPerMs / 2).cause,
            StopCause::Time);
  EXPECT_EQ(entries().size(), 5u);
  ASSERT_EQ(diagnostics().reports().size(), 1u);
  const Report& r = diagnostics().reports()[0];
  EXPECT_EQ(r.severity, Severity::Unimplemented);
  EXPECT_NE(r.message.find("SCR.SLEEPDEEP"), std::string::npos) << r.message;
  EXPECT_EQ(r.count, 6u);  // the first WFI and one after each of the five handlers
}

}  // namespace
}  // namespace velmo::sim
