// The watchdog program of the tests' own (watchdog-image/program.S) on the simulated board:
// the watchdog resets its hung loop, awake or asleep in WFI, at the time-out the manual gives,
// and the boots after it read why in SYSRESSTAT and WDMOD.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "models/watchdog.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

using S = SystemControl;

// WDTC 11999 on the 12 MHz IRC: 4 * (11999 + 1) WDCLK cycles of 6 ticks (UM10375 §18.5).
constexpr Ticks kTimeOut = 4 * 12000 * 6;
constexpr Ticks kCap = 100 * kTicksPerMs;

struct ProgramCase {
  const char* name;
  const char* image;  // hung in a branch to itself, or asleep in WFI there
  bool fast_forward;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class WatchdogProgramTest : public ::testing::TestWithParam<ProgramCase> {
 protected:
  WatchdogProgramTest() : sim(GetParam().image, options()) {}
  static SimulatorOptions options() {
    SimulatorOptions o;
    o.strict = true;
    o.fast_forward = GetParam().fast_forward;
    return o;
  }
  Stop run_to(const char* symbol) {
    RunUntil until;
    until.time = kCap;
    until.breakpoints = {sim.address_of(symbol)};
    return sim.run(until);
  }

  // From the reset to the store of the last feed's 0x55: the time of that store.
  Ticks run_to_last_feed() {
    EXPECT_FALSE(sim.reset().has_value());
    const Stop stop = run_to("last_feed");
    EXPECT_EQ(stop.cause, StopCause::Breakpoint) << stop.message;
    return sim.now();
  }
  Stop run_to_idle() {
    RunUntil until;
    until.time = kCap;
    until.idle = true;
    return sim.run(until);
  }

  Simulator sim;
};

TEST_P(WatchdogProgramTest, TheWatchdogResetsTheHungLoopAtItsTimeOutAfterTheLastFeed) {
  const Ticks fed = run_to_last_feed();
  EXPECT_EQ(sim.read_u32("reset_status"), S::RESET_POR) << "the first start is a power-on one";
  // The hung loop is a branch to itself, or WFI in one: no idle while the watchdog will
  // reset it, and no end to the watchdog's count in sleep mode.
  const Stop stop = run_to_idle();
  ASSERT_EQ(stop.cause, StopCause::Idle) << stop.message;
  ASSERT_EQ(sim.chip_resets().size(), 2u);
  EXPECT_EQ(sim.chip_resets()[0].source, ResetSource::Watchdog);
  EXPECT_EQ(sim.chip_resets()[0].time, fed + kTimeOut);
  EXPECT_EQ(sim.chip_resets()[1].source, ResetSource::SystemRequest);
  EXPECT_GT(sim.chip_resets()[1].time, sim.chip_resets()[0].time);
  // The second start read the watchdog's reset, the third the system request beside it.
  EXPECT_EQ(sim.read_u32("watchdog_mode"), Watchdog::WDTOF);
  EXPECT_EQ(sim.read_u32("reset_status"), S::RESET_WDT | S::RESET_SYSRST);
  EXPECT_TRUE(sim.led());
  EXPECT_FALSE(sim.diagnostics().has(Severity::Violation));
  EXPECT_FALSE(sim.diagnostics().has(Severity::Unimplemented));
}

TEST_P(WatchdogProgramTest, TheResetPinAndThePowerAddTheirOwnReasons) {
  (void)run_to_last_feed();
  ASSERT_EQ(run_to_idle().cause, StopCause::Idle);
  // The reset pin: SYSRESSTAT keeps WDT and SYSRST and adds EXTRST; WDTOF goes.
  ASSERT_FALSE(sim.reset().has_value());
  EXPECT_TRUE(sim.chip_resets().empty()) << "counted from the last reset from outside";
  const Stop stop = run_to("after_watchdog");
  ASSERT_EQ(stop.cause, StopCause::Breakpoint) << stop.message;
  EXPECT_EQ(sim.read_u32("reset_status"), S::RESET_EXTRST | S::RESET_WDT | S::RESET_SYSRST);
  // After a power cut only POR: the first start's path again, which clears it.
  sim.power_cut(1);
  (void)run_to_last_feed();
  EXPECT_EQ(sim.read_u32("reset_status"), S::RESET_POR);
  (void)run_to_last_feed();
  EXPECT_EQ(sim.read_u32("reset_status"), S::RESET_EXTRST);
}

INSTANTIATE_TEST_SUITE_P(
    Watchdog, WatchdogProgramTest,
    ::testing::Values(ProgramCase{"HungFastForward", VELMO_WATCHDOG_ELF, true},
                      ProgramCase{"HungInstructionByInstruction", VELMO_WATCHDOG_ELF, false},
                      ProgramCase{"AsleepFastForward", VELMO_WATCHDOG_WFI_ELF, true},
                      ProgramCase{"AsleepInstructionByInstruction", VELMO_WATCHDOG_WFI_ELF, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::sim
