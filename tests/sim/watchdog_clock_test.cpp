// The system control's side of the watchdog: WDCLK from its select, update enable, divider and
// the watchdog oscillator, and SYSRESSTAT over the chip's resets.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/system-control.h"

namespace velmo::sim {
namespace {

using S = SystemControl;

// Public: the cases' set-ups drive it.
class WatchdogClockTest : public ::testing::Test {
 public:
  // The reset comes before the test body and before a case's set-up, so both start from the reset
  // values, with POR already set in SYSRESSTAT.
  WatchdogClockTest() { sysctl.reset(); }
  // The result is dereferenced unchecked, so the offset must be one of a register the model
  // answers.
  std::uint32_t reg(std::uint32_t offset) { return *sysctl.read(offset); }
  // Writing 0 first makes the 1 a rising edge whatever the register held. Writing 1 over 1 would
  // leave a new select waiting.
  void update() {
    sysctl.write(S::WDTCLKUEN, 0);
    sysctl.write(S::WDTCLKUEN, 1);
  }
  // A set bit means powered down, so only this one is cleared and the other blocks keep their
  // state.
  void power_oscillator() { sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~S::WDTOSC_PD); }
  // Brings the main clock to 72 MHz through the PLL. The PLL's setting and source are in place
  // before it is powered, and the main clock moves to it only after the lock time.
  void main_clock_72mhz() {
    sysctl.write(S::SYSPLLCTRL, 0x25);
    sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~S::SYSOSC_PD);
    sysctl.write(S::SYSPLLCLKSEL, 1);
    sysctl.write(S::SYSPLLCLKUEN, 0);
    sysctl.write(S::SYSPLLCLKUEN, 1);
    sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) & ~S::SYSPLL_PD);
    // Simulated time moves only when it is advanced, so the wait for the lock has to be made here.
    scheduler.advance_to(scheduler.now() + S::kPllLockTime);
    sysctl.write(S::MAINCLKSEL, 3);
    sysctl.write(S::MAINCLKUEN, 0);
    sysctl.write(S::MAINCLKUEN, 1);
  }
  // True if a report of severity Violation contains the words. Reports of other severities don't
  // count, even with the same text.
  bool violation(const std::string& words) const {
    for (const Report& r : diagnostics.reports()) {
      if (r.severity == Severity::Violation && r.message.find(words) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // sysctl is built from the scheduler and the diagnostics, so both must stay declared before it:
  // members are initialised in order and destroyed in reverse.
  Scheduler scheduler;
  Diagnostics diagnostics;
  S sysctl{scheduler, diagnostics};
};

// A row of the WDCLK table. An expected rate of {} stands for no clock, for which running() must
// be false as well.
struct ClockCase {
  const char* name;
  std::function<void(WatchdogClockTest&)> setup;
  ClockRate expected;
  const char* violation;  // words of the violation reported, or nullptr for none
};
// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's bytes.
void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class WatchdogClockCaseTest : public WatchdogClockTest,
                              public ::testing::WithParamInterface<ClockCase> {};

// The set-up and the query both run before the reports are looked at, so a violation raised by
// either is seen.
TEST_P(WatchdogClockCaseTest, WdclkIsTheSelectInEffectOverTheDivider) {
  const ClockCase& c = GetParam();
  c.setup(*this);
  const ClockRate rate = sysctl.watchdog_clock();
  EXPECT_EQ(rate, c.expected) << rate.hz << " / " << rate.divisor;
  EXPECT_EQ(rate.running(), c.expected.running());
  if (c.violation) {
    EXPECT_TRUE(violation(c.violation));
  } else {
    // A case that expects no violation fails on any violation at all, not just on one about the
    // watchdog's clock.
    for (const Report& r : diagnostics.reports()) {
      EXPECT_NE(r.severity, Severity::Violation) << r.message;
    }
  }
}

// The divider resets to 0, which keeps WDCLK off in the first case. With 3 in it the 12 MHz IRC,
// the source selected at reset, gives 4 MHz.
INSTANTIATE_TEST_SUITE_P(
    SystemControl, WatchdogClockCaseTest,
    ::testing::Values(ClockCase{"OffAtReset", [](auto&) {}, {}, nullptr},
                      ClockCase{"IrcOverTheDivider",
                                [](auto& t) { t.sysctl.write(S::WDTCLKDIV, 3); },
                                {4'000'000, 1},
                                nullptr},
                      ClockCase{"TheSelectWaitsForItsUpdateEdge",
                                [](auto& t) {
                                  // With the main clock at 72 MHz the two sources differ, so a
                                  // select taken without its edge would show as 72 MHz instead of
                                  // the IRC's 12 MHz.
                                  t.main_clock_72mhz();
                                  t.sysctl.write(S::WDTCLKDIV, 1);
                                  t.sysctl.write(S::WDTCLKUEN,
                                                 1);  // from 0: an edge, with SEL still 0
                                  t.sysctl.write(S::WDTCLKSEL, 1);
                                  t.sysctl.write(S::WDTCLKUEN, 1);  // no edge
                                },
                                {12'000'000, 1},
                                nullptr},
                      ClockCase{"TheMainClock",
                                [](auto& t) {
                                  t.main_clock_72mhz();
                                  t.sysctl.write(S::WDTCLKSEL, 1);
                                  t.update();
                                  // The divider needs no update edge and acts on the write: 72 MHz
                                  // / 2 = 36 MHz.
                                  t.sysctl.write(S::WDTCLKDIV, 2);
                                },
                                {36'000'000, 1},
                                nullptr},
                      // FREQSEL 1 (0.5 MHz), DIVSEL 1 (divide by 4), WDTCLKDIV 2: 62.5 kHz.
                      ClockCase{"TheWatchdogOscillator",
                                [](auto& t) {
                                  t.power_oscillator();
                                  // FREQSEL sits from bit 5 up and DIVSEL below it. 0.5 MHz / 4 is
                                  // 125 kHz, and WDTCLKDIV's 2 stays as the divisor of the
                                  // expected rate.
                                  t.sysctl.write(S::WDTOSCCTRL, (1u << 5) | 1u);
                                  t.sysctl.write(S::WDTCLKSEL, 2);
                                  t.update();
                                  t.sysctl.write(S::WDTCLKDIV, 2);
                                },
                                {125'000, 2},
                                nullptr},
                      ClockCase{"TheOscillatorPoweredDownGivesNone",
                                [](auto& t) {
                                  // FREQSEL is set here, so the missing power is the only reason
                                  // for having no clock.
                                  t.sysctl.write(S::WDTOSCCTRL, 0xF << 5);
                                  t.sysctl.write(S::WDTCLKSEL, 2);
                                  t.update();
                                  t.sysctl.write(S::WDTCLKDIV, 1);
                                },
                                {},
                                "not running"},
                      ClockCase{"TheOscillatorBeforeFreqselIsUndefined",
                                [](auto& t) {
                                  // The reverse of the case before: the oscillator has power, but
                                  // WDTOSCCTRL still holds its reset value of 0.
                                  t.power_oscillator();
                                  t.sysctl.write(S::WDTCLKSEL, 2);
                                  t.update();
                                  t.sysctl.write(S::WDTCLKDIV, 1);
                                },
                                {},
                                "undefined"},
                      ClockCase{"SelectThreeIsReserved",
                                [](auto& t) {
                                  t.sysctl.write(S::WDTCLKSEL, 3);
                                  t.update();
                                  // A divider of 0 would stop WDCLK by itself. With 1 the missing
                                  // clock comes from the select.
                                  t.sysctl.write(S::WDTCLKDIV, 1);
                                },
                                {},
                                "reserved"}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts the callbacks over a series of writes: one for each write that alters the resulting rate,
// none for a write that leaves it as it was.
TEST_F(WatchdogClockTest, TheWatchdogIsToldWhenAWriteChangesWdclk) {
  int changes = 0;
  sysctl.on_watchdog_clock_change = [&] { ++changes; };
  // From a divider of 0, no clock, to the IRC's 12 MHz.
  sysctl.write(S::WDTCLKDIV, 1);
  EXPECT_EQ(changes, 1);
  sysctl.write(S::WDTCLKSEL, 1);
  sysctl.write(S::UARTCLKDIV, 1);
  EXPECT_EQ(changes, 1) << "no change: the select waits for its edge; the UART's divider";
  sysctl.write(S::WDTCLKDIV, 2);
  EXPECT_EQ(changes, 2);
  // The main clock select written above never got its edge, so WDCLK still comes from the IRC.
  // Stopping it must be told although no watchdog clock register is written.
  sysctl.write(S::PDRUNCFG, reg(S::PDRUNCFG) | S::IRC_PD | S::IRCOUT_PD);
  EXPECT_EQ(changes, 3) << "its source, the IRC, stopped";
  EXPECT_FALSE(sysctl.watchdog_clock().running());
}

TEST_F(WatchdogClockTest, ItsRegistersResetAndSysresstatKeepsWhatTheResetLeaves) {
  // Each of the four registers gets a value other than 0, so that reading 0 afterwards shows the
  // reset cleared it.
  sysctl.write(S::WDTOSCCTRL, 0x3F);
  sysctl.write(S::WDTCLKSEL, 2);
  sysctl.write(S::WDTCLKUEN, 1);
  sysctl.write(S::WDTCLKDIV, 9);
  sysctl.set_reset_source(ResetSource::Watchdog);
  sysctl.reset();
  for (std::uint32_t offset : {S::WDTOSCCTRL, S::WDTCLKSEL, S::WDTCLKUEN, S::WDTCLKDIV}) {
    EXPECT_EQ(reg(offset), 0u) << offset;
  }
  // POR is left from the fixture's own reset, as nothing has cleared it; the second reset adds WDT
  // beside it.
  EXPECT_EQ(reg(S::SYSRESSTAT), S::RESET_POR | S::RESET_WDT);
}

// SYSRESSTAT over a sequence of resets and clearing writes (UM10375 Table 17, §3.5.10): the
// fixture's first reset is the power-on one.
struct ResetStep {
  std::optional<ResetSource> reset;  // nullopt: a write of `clear` instead
  std::uint32_t clear;
  // The whole register after this step, including bits left by the steps before.
  std::uint32_t expected;
};
struct ResetCase {
  // The steps run in order on one system control without a fresh start between them, so moving a
  // row changes what the later ones must expect.
  const char* name;
  std::vector<ResetStep> steps;
};
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class SysresstatTest : public WatchdogClockTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(SysresstatTest, EachResetSetsItsBitAndOnlyPowerOnClearsTheOthers) {
  EXPECT_EQ(reg(S::SYSRESSTAT), S::RESET_POR);
  for (const ResetStep& step : GetParam().steps) {
    if (step.reset) {
      // The source is named again before each reset, because a reset uses it up and the next one
      // would count as the reset pin.
      sysctl.set_reset_source(*step.reset);
      sysctl.reset();
    } else {
      sysctl.write(S::SYSRESSTAT, step.clear);
    }
    EXPECT_EQ(reg(S::SYSRESSTAT), step.expected);
  }
}

constexpr std::uint32_t kPor = S::RESET_POR;
constexpr std::uint32_t kExt = S::RESET_EXTRST;
constexpr std::uint32_t kWdt = S::RESET_WDT;
constexpr std::uint32_t kSys = S::RESET_SYSRST;
// Bits add up by OR, so a second watchdog reset leaves kWdt | kSys as it is. In the last case,
// kWdt | 0xFFFFFFE0 written over kPor | kWdt clears WDT, does nothing with the upper bits and
// leaves kPor.
INSTANTIATE_TEST_SUITE_P(SystemControl, SysresstatTest,
                         ::testing::Values(ResetCase{"TheResetPinAddsExtrst",
                                                     {{ResetSource::ResetPin, 0, kPor | kExt},
                                                      {std::nullopt, kPor, kExt}}},
                                           ResetCase{"TheWatchdogAndASystemRequestAddTheirs",
                                                     {{std::nullopt, 0x1F, 0},
                                                      {ResetSource::Watchdog, 0, kWdt},
                                                      {ResetSource::SystemRequest, 0, kWdt | kSys},
                                                      {ResetSource::Watchdog, 0, kWdt | kSys}}},
                                           ResetCase{
                                               "PowerOnClearsTheRest",
                                               {{ResetSource::Watchdog, 0, kPor | kWdt},
                                                {ResetSource::ResetPin, 0, kPor | kExt | kWdt},
                                                {ResetSource::PowerOn, 0, kPor}}},
                                           ResetCase{"OnesClearTheirBitsOnlyAndZerosNothing",
                                                     {{ResetSource::Watchdog, 0, kPor | kWdt},
                                                      {std::nullopt, 0, kPor | kWdt},
                                                      {std::nullopt, kWdt | 0xFFFFFFE0, kPor},
                                                      {std::nullopt, kPor, 0}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogClockTest, AResetWithoutASourceNamedIsTheResetPin) {
  sysctl.set_reset_source(ResetSource::Watchdog);
  sysctl.reset();
  // Clearing all five reasons first means the last read shows the second reset alone; a source
  // kept from the first would bring WDT back.
  sysctl.write(S::SYSRESSTAT, 0x1F);
  sysctl.reset();
  EXPECT_EQ(reg(S::SYSRESSTAT), S::RESET_EXTRST);
}

}  // namespace
}  // namespace velmo::sim
