/*
 * Exercises the clock, PLL, power and peripheral reset registers of the system control model, and
 * checks the clock rates that follow from them and the misuse that gets reported. A test writes
 * registers, advances the scheduler when the PLL needs time to lock, then reads status or clock
 * periods. Periods are in 72 MHz ticks, so the 12 MHz RC oscillator gives 6 and the locked PLL 1.
 * Order matters: a clock source must be running before it is selected, and a selection waits for a
 * rising edge of its update enable.
 */
#include "models/system-control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace velmo::sim {
namespace {

using S = SystemControl;

class SystemControlTest : public ::testing::Test {
 protected:
  SystemControlTest() { sysctl.reset(); }
  // Dereferences the result, so it may be used only for offsets the model implements; others read
  // as empty.
  std::uint32_t reg(std::uint32_t offset) { return *sysctl.read(offset); }
  // Writing 1, 0, 1 produces a rising edge whether the enable stood at 0 or 1 before, and leaves
  // it at 1.
  void update(std::uint32_t uen) {
    sysctl.write(uen, 1);
    sysctl.write(uen, 0);
    sysctl.write(uen, 1);
  }
  // The firmware's bring-up up to the PLL lock wait.
  void start_pll() {
    // Clearing bit 5 powers the system oscillator. This comes before its selection as PLL input,
    // since switching to a stopped clock is a violation.
    sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~0x20u);
    sysctl.write(S::SYSOSCCTRL, 0);
    sysctl.write(S::SYSPLLCLKSEL, 1);
    update(S::SYSPLLCLKUEN);
    // Bit 7 keeps the PLL powered down while its dividers are set; clearing it at the end starts
    // the lock time. From reset, PDRUNCFG goes 0xEDF0, 0xEDD0, then 0xED50.
    sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) | 0x80u);
    // 0x25 means M = 6 and P = 2: 12 MHz x 6 gives 72 MHz out, with the PLL's own oscillator at 2
    // x 2 x 72 = 288 MHz.
    sysctl.write(S::SYSPLLCTRL, 0x25);
    sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~0x80u);
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  S sysctl{scheduler, diagnostics};
};

TEST_F(SystemControlTest, ResetValues) {
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {S::PRESETCTRL, 0},   {S::SYSPLLCTRL, 0}, {S::SYSPLLSTAT, 0},    {S::SYSOSCCTRL, 0},
      {S::SYSPLLCLKSEL, 0}, {S::MAINCLKSEL, 0}, {S::SYSAHBCLKDIV, 1},  {S::SYSAHBCLKCTRL, 0x485F},
      {S::SSP0CLKDIV, 0},   {S::UARTCLKDIV, 0}, {S::SYSTICKCLKDIV, 0}, {S::PDRUNCFG, 0xEDF0},
  };
  for (const auto& [offset, value] : expected) EXPECT_EQ(reg(offset), value) << offset;
  EXPECT_EQ(sysctl.main_clock_hz(), 12'000'000u);
  // 72 MHz / 12 MHz = 6 ticks for each system clock cycle.
  EXPECT_EQ(sysctl.system_clock_ticks(), 6u);
  // Reset bits are active low, so PRESETCTRL at 0 holds both peripherals in reset.
  EXPECT_TRUE(sysctl.held_in_reset(0));
  EXPECT_TRUE(sysctl.held_in_reset(1));
  // 0x485F has bit 6 set and bit 16 clear.
  EXPECT_TRUE(sysctl.clock_enabled(6));
  EXPECT_FALSE(sysctl.clock_enabled(16));
  EXPECT_FALSE(sysctl.read(0x000).has_value()) << "SYSMEMREMAP is not modelled";
}

TEST_F(SystemControlTest, ThePllLocksItsLockTimeAfterItIsPoweredThenRunsTheCoreAt72MHz) {
  start_pll();
  // Register writes take no simulated time, so this is still the moment the PLL was powered.
  const Ticks powered = scheduler.now();
  scheduler.advance_to(powered + S::kPllLockTime - 1);
  EXPECT_EQ(reg(S::SYSPLLSTAT), 0u);
  scheduler.advance_to(powered + S::kPllLockTime);
  EXPECT_EQ(reg(S::SYSPLLSTAT), 1u);
  EXPECT_EQ(sysctl.system_clock_ticks(), 6u) << "still on the RC oscillator";
  sysctl.write(S::MAINCLKSEL, 3);
  update(S::MAINCLKUEN);
  EXPECT_EQ(reg(S::MAINCLKUEN), 1u);
  EXPECT_EQ(sysctl.main_clock_hz(), 72'000'000u);
  EXPECT_EQ(sysctl.system_clock_ticks(), 1u);
  // The divider is 0 after reset; dividing the 72 MHz main clock by 1 gives the port a one-tick
  // period.
  sysctl.write(S::SSP0CLKDIV, 1);
  EXPECT_EQ(sysctl.ssp0_clock_ticks(), 1u);
  EXPECT_TRUE(diagnostics.reports().empty());
}

TEST_F(SystemControlTest, ASelectTakesEffectOnlyOnTheZeroToOneEdgeOfItsUpdateEnable) {
  start_pll();
  scheduler.advance_to(scheduler.now() + S::kPllLockTime);
  sysctl.write(S::MAINCLKSEL, 3);
  EXPECT_EQ(sysctl.system_clock_ticks(), 6u) << "no update yet";
  sysctl.write(S::MAINCLKUEN, 1);  // from 0: an edge
  EXPECT_EQ(sysctl.system_clock_ticks(), 1u);
  // The new selection stays pending through the next two writes to the enable, a repeated 1 and
  // then a 0.
  sysctl.write(S::MAINCLKSEL, 0);
  sysctl.write(S::MAINCLKUEN, 1);  // 1 to 1: no edge
  EXPECT_EQ(sysctl.system_clock_ticks(), 1u);
  sysctl.write(S::MAINCLKUEN, 0);
  EXPECT_EQ(reg(S::MAINCLKUEN), 0u);
  // This rising edge applies the pending 0, which returns the core to the 12 MHz RC oscillator and
  // its 6 ticks.
  sysctl.write(S::MAINCLKUEN, 1);
  EXPECT_EQ(sysctl.system_clock_ticks(), 6u);
}

TEST_F(SystemControlTest, SwitchingToThePllBeforeItLocksIsReported) {
  start_pll();
  // No time has passed since power-up, so the PLL is selected while still unlocked.
  sysctl.write(S::MAINCLKSEL, 3);
  update(S::MAINCLKUEN);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
}

TEST_F(SystemControlTest, ThePllNeedsARunningInputAndLosesLockWhenPoweredDown) {
  // Input from the system oscillator, which is still powered down: no lock.
  sysctl.write(S::SYSPLLCLKSEL, 1);
  update(S::SYSPLLCLKUEN);
  EXPECT_TRUE(diagnostics.has(Severity::Violation)) << "switched to a stopped clock";
  sysctl.write(S::SYSPLLCTRL, 0x25);
  sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~0x80u);
  // Ten lock times rule out a late lock: without an input clock, waiting does not help.
  scheduler.advance_to(scheduler.now() + 10 * S::kPllLockTime);
  EXPECT_EQ(reg(S::SYSPLLSTAT), 0u);
  // The oscillator starts: the lock follows its lock time later.
  sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~0x20u);
  scheduler.advance_to(scheduler.now() + S::kPllLockTime);
  EXPECT_EQ(reg(S::SYSPLLSTAT), 1u);
  // Powering down clears the lock at once, with no scheduler step before the next read.
  sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) | 0x80u);
  EXPECT_EQ(reg(S::SYSPLLSTAT), 0u);
}

TEST_F(SystemControlTest, APllOutsideItsOscillatorRangeNeverLocks) {
  // The PLL input is left at its reset selection, the 12 MHz RC oscillator, so 2 x 1 x 12 x 6 =
  // 144 MHz falls short of 156.
  sysctl.write(S::SYSPLLCTRL, 0x05);  // M = 6, P = 1: CCO at 144 MHz
  sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~0x80u);
  scheduler.advance_to(scheduler.now() + 10 * S::kPllLockTime);
  EXPECT_EQ(reg(S::SYSPLLSTAT), 0u);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
}

// The PLL from the 12 MHz IRC locks only when its oscillator, 2 x P x 12 MHz x M with
// M = MSEL + 1 and P = 2^PSEL (PSEL is SYSPLLCTRL bits 6:5, UM10375 Table 10), lies in 156 to
// 320 MHz (UM10375 section 3.11.4.1, Table 57).
struct PllCase {
  std::uint32_t ctrl;
  // Compared only through the message of a case that does not lock; for the others it records the
  // arithmetic.
  unsigned cco_mhz;
  bool locks;
};

class SystemControlPllTest : public SystemControlTest,
                             public ::testing::WithParamInterface<PllCase> {};

TEST_P(SystemControlPllTest, LocksOnlyWithItsOscillatorInRange) {
  const PllCase& c = GetParam();
  sysctl.write(S::SYSPLLCTRL, c.ctrl);
  sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~0x80u);
  scheduler.advance_to(scheduler.now() + 10 * S::kPllLockTime);
  EXPECT_EQ(reg(S::SYSPLLSTAT), c.locks ? 1u : 0u);
  if (c.locks) {
    // A valid setting must leave no report of any severity, not merely no violation.
    EXPECT_TRUE(diagnostics.reports().empty());
  } else {
    ASSERT_FALSE(diagnostics.reports().empty());
    char ctrl[16];
    // The message prints the value in lower-case hex without padding, so 0x05 appears as "0x5".
    std::snprintf(ctrl, sizeof ctrl, "0x%x", c.ctrl);
    EXPECT_EQ(diagnostics.reports().back().message,
              "SYSPLLCTRL " + std::string(ctrl) + " puts the PLL's oscillator at " +
                  std::to_string(c.cco_mhz) + " MHz, outside 156 to 320 MHz: it does not lock");
  }
}

// The cases fall on both sides of the range: 0x60 gives 2 x 8 x 12 x 1 = 192 MHz and locks, while
// 0x45 gives 2 x 4 x 12 x 6 = 576 MHz and does not.
INSTANTIATE_TEST_SUITE_P(Dividers, SystemControlPllTest,
                         ::testing::Values(PllCase{0x05, 144, false},    // M 6, P 1
                                           PllCase{0x25, 288, true},     // M 6, P 2
                                           PllCase{0x42, 288, true},     // M 3, P 4
                                           PllCase{0x45, 576, false},    // M 6, P 4
                                           PllCase{0x60, 192, true},     // M 1, P 8
                                           PllCase{0x65, 1152, false}),  // M 6, P 8
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, hence "Ctrl05" and the like.
                           char name[16];
                           std::snprintf(name, sizeof name, "Ctrl%02X", info.param.ctrl);
                           return std::string(name);
                         });

TEST_F(SystemControlTest, APeripheralResetIsSignalledOnTheFallingEdgeOfItsBit) {
  std::vector<int> asserted;
  sysctl.on_reset_asserted = [&](int bit) { asserted.push_back(bit); };
  sysctl.write(S::PRESETCTRL, 0x3);  // release both: no reset
  EXPECT_FALSE(sysctl.held_in_reset(1));
  sysctl.write(S::PRESETCTRL, 0x1);  // I2C into reset
  sysctl.write(S::PRESETCTRL, 0x3);
  sysctl.write(S::PRESETCTRL, 0x2);  // SSP0 into reset
  // Going from 3 to 1 clears bit 1, and from 3 to 2 clears bit 0. The two writes of 3 only raise
  // bits and signal nothing, so the order is 1, 0.
  EXPECT_EQ(asserted, (std::vector<int>{1, 0}));
}

TEST_F(SystemControlTest, DividersSetTheSystemClock) {
  start_pll();
  scheduler.advance_to(scheduler.now() + S::kPllLockTime);
  sysctl.write(S::MAINCLKSEL, 3);
  update(S::MAINCLKUEN);
  sysctl.write(S::SYSAHBCLKDIV, 2);
  EXPECT_EQ(sysctl.system_clock_hz(), 36'000'000u);
  EXPECT_EQ(sysctl.system_clock_ticks(), 2u);
  // A divider of 0 stops the clock, which is reported, but the last period of 2 ticks is kept so
  // that simulated time can go on advancing.
  sysctl.write(S::SYSAHBCLKDIV, 0);
  EXPECT_TRUE(diagnostics.has(Severity::Violation)) << "the system clock stopped";
  EXPECT_EQ(sysctl.system_clock_ticks(), 2u) << "time still moves";
}

}  // namespace
}  // namespace velmo::sim

namespace velmo::sim {
namespace {

// Reserved bits with a value to be written: SYSPLLCTRL 31:7 are 0, PDRUNCFG bit 9 is 0 and bits
// 11 and 15:13 are 1.
TEST_F(SystemControlTest, ReservedBitsWrittenAgainstTheDescriptionAreViolations) {
  // Each value differs from an accepted one in the bits under test. 0xFD50 sets only bit 12, which
  // is free, and passes; 0xEF50 sets bit 9, 0xE550 clears bit 11, 0x0D50 clears bits 15:13 and
  // 0x1ED50 sets bit 16.
  const struct {
    std::uint32_t offset;
    std::uint32_t value;
    bool violation;
  } cases[] = {
      {S::SYSPLLCTRL, 0x25, false}, {S::SYSPLLCTRL, 0x125, true}, {S::SYSPLLCTRL, 0x80000025, true},
      {S::PDRUNCFG, 0xED50, false}, {S::PDRUNCFG, 0xFD50, false}, {S::PDRUNCFG, 0xEF50, true},
      {S::PDRUNCFG, 0xE550, true},  {S::PDRUNCFG, 0x0D50, true},  {S::PDRUNCFG, 0x1ED50, true},
  };
  for (const auto& c : cases) {
    // Reports are cleared for each case, but the registers are not reset, so each write lands on
    // the state the previous ones left.
    diagnostics.clear();
    sysctl.write(c.offset, c.value);
    bool violation = false;
    for (const Report& r : diagnostics.reports()) {
      // Only violations that mention "reserved" count, so a report about anything else, such as
      // the clocks, cannot decide a case.
      if (r.severity == Severity::Violation && r.message.find("reserved") != std::string::npos) {
        violation = true;
      }
    }
    EXPECT_EQ(violation, c.violation) << std::hex << c.offset << " = " << c.value;
  }
}

}  // namespace
}  // namespace velmo::sim
