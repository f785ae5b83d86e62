/*
 * Drives the watchdog model through its registers and simulated time, and checks when it times out
 * and what it does then. The fixture plays the rest of the chip: it supplies WDCLK as a rate the
 * tests can change, keeps the interrupt lines' levels, and counts requests for a chip reset
 * without carrying them out. A test writes WDTC and WDMOD, feeds 0xAA and 0x55 to put them into
 * effect, then advances the scheduler to the tick of interest. After changing the rate, a test
 * must call clock_changed() for a running watchdog to follow it.
 */
#include "models/watchdog.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "core/interrupt-line.h"

namespace velmo::sim {
namespace {

using W = Watchdog;

constexpr unsigned kIrqWdt = 50;  // UM10375 Table 66
// At 72 ticks a microsecond one cycle is 6 ticks, so the shortest time-out of 256 counts takes 256
// * 24 = 6144 ticks, the figure used throughout the tests.
constexpr ClockRate kIrc{.hz = 12'000'000, .divisor = 1};
// One count (four WDCLK cycles) of the 12 MHz IRC, in ticks of 1/72 us.
constexpr Ticks kIrcCount = 24;

// Keeps the last level set on each line, all low at first. at() throws on an interrupt number out
// of range instead of writing past the array.
struct Lines : InterruptLines {
  void set_request(unsigned irq, bool asserted) override { level.at(irq) = asserted; }
  std::array<bool, kCount> level{};
};

class WatchdogTest : public ::testing::Test {
 protected:
  // The line and both callbacks are connected before the reset, so the model never runs without
  // them.
  WatchdogTest() {
    wd.interrupt = InterruptLine(lines, kIrqWdt);
    // Reads the member at each call, so a test changes WDCLK by assigning to rate.
    wd.clock = [this] { return rate; };
    // Only counts: the watchdog stays as the time-out left it until the test itself calls
    // wd.reset().
    wd.request_chip_reset = [this] { ++chip_resets; };
    wd.reset();
  }
  // This is a register access like the program's own, so calling it between 0xAA and 0x55 breaks
  // the feed.
  std::uint32_t reg(std::uint32_t offset) { return *wd.read(offset); }
  void feed() {
    wd.write(W::WDFEED, 0xAA);
    wd.write(W::WDFEED, 0x55);
  }
  // The feed comes last because it loads the counter from WDTC and puts the mode into effect.
  // Without WDEN in the mode nothing starts.
  void start(std::uint32_t mode, std::uint32_t count) {
    wd.write(W::WDTC, count);
    wd.write(W::WDMOD, mode);
    feed();
  }
  // Events due exactly at the target time run too: advancing 6144 ticks from a feed at 0xFF
  // reaches the time-out, 6143 does not.
  void advance(Ticks ticks) { scheduler.advance_to(scheduler.now() + ticks); }
  bool irq() const { return lines.level[kIrqWdt]; }
  std::size_t reports(Severity severity) const {
    std::size_t n = 0;
    for (const Report& r : diagnostics.reports()) n += r.severity == severity ? 1 : 0;
    return n;
  }

  // The model is built from the scheduler and the diagnostics and its callbacks use the other
  // members, so wd stays declared last and is destroyed first.
  Scheduler scheduler;
  Diagnostics diagnostics;
  Lines lines;
  ClockRate rate = kIrc;
  int chip_resets = 0;
  W wd{scheduler, diagnostics};
};

TEST_F(WatchdogTest, ResetValuesAndTheCountsWdtcTakes) {
  EXPECT_EQ(reg(W::WDMOD), 0u);
  EXPECT_EQ(reg(W::WDTC), 0xFFu);
  EXPECT_EQ(reg(W::WDTV), 0xFFu);
  // An offset with no register gives an empty read and a refused write, and neither leaves a
  // report, as the last check shows.
  EXPECT_FALSE(wd.read(0x010).has_value());
  EXPECT_FALSE(wd.write(0x010, 0));
  wd.write(W::WDTC, 0x12);
  EXPECT_EQ(reg(W::WDTC), 0xFFu) << "below 0xFF loads 0xFF";
  // The top byte is dropped before the value is kept: 0xFF123456 becomes 0x123456.
  wd.write(W::WDTC, 0xFF123456);
  EXPECT_EQ(reg(W::WDTC), 0x123456u) << "24 bits";
  EXPECT_EQ(reg(W::WDTV), 0xFFu) << "the counter loads on a feed, not on the write";
  EXPECT_FALSE(wd.running());
  EXPECT_TRUE(diagnostics.reports().empty());
}

// The time-out is 4 * (WDTC + 1) WDCLK cycles after the feed (UM10375 §18.3: 256 * 4 at 0xFF,
// 2^24 * 4 at the most), exact also for a WDCLK that is no whole number of ticks.
struct TimeOutCase {
  const char* name;
  ClockRate rate;
  std::uint32_t wdtc;
  Ticks after_feed;
};
void PrintTo(const TimeOutCase& c, std::ostream* os) { *os << c.name; }

class WatchdogTimeOutTest : public WatchdogTest,
                            public ::testing::WithParamInterface<TimeOutCase> {};

TEST_P(WatchdogTimeOutTest, ComesFourTimesWdtcPlusOneWdclkCyclesAfterTheFeed) {
  const TimeOutCase& c = GetParam();
  rate = c.rate;
  // Feeding at a time other than 0 shows that the time-out is counted from the feed, not from the
  // start of the simulation.
  advance(1000);
  const Ticks fed = scheduler.now();
  start(W::WDEN | W::WDRESET, c.wdtc);
  ASSERT_TRUE(wd.running());
  EXPECT_EQ(wd.time_out_at(), fed + c.after_feed);
  // One tick early nothing may have happened. WDTV reaches 0 after WDTC counts and stays there for
  // one more, which is where the + 1 in the formula comes from.
  scheduler.advance_to(fed + c.after_feed - 1);
  EXPECT_EQ(chip_resets, 0);
  EXPECT_EQ(reg(W::WDTV), 0u) << "the last count";
  scheduler.advance_to(fed + c.after_feed);
  EXPECT_EQ(chip_resets, 1);
  EXPECT_EQ(reg(W::WDMOD) & W::WDTOF, W::WDTOF);
}

// In the longest case a cycle is one tick, so 4 * 2^24 cycles give 2^26 ticks.
INSTANTIATE_TEST_SUITE_P(
    Watchdog, WatchdogTimeOutTest,
    ::testing::Values(
        // 1024 cycles of 6 ticks.
        TimeOutCase{"ShortestOnTheIrc", kIrc, 0xFF, 6144},
        // The watchdog oscillator at FREQSEL 1, DIVSEL 0: 0.5 MHz / 2, 288 ticks a cycle.
        TimeOutCase{"WatchdogOscillator250kHz", {500'000, 2}, 0xFF, 1024 * 288},
        // 1.1 MHz / 2: 16388 cycles of 130.9... ticks, 2145338.18 rounded up.
        TimeOutCase{"WatchdogOscillator550kHz", {1'100'000, 2}, 0x1000, 2'145'339},
        TimeOutCase{"LongestOnA72MHzMainClock", {72'000'000, 1}, 0xFFFFFF, Ticks{1} << 26}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, WdtvCountsDownOncePerFourWdclkCycles) {
  const Ticks fed = scheduler.now();
  start(W::WDEN, 0x1000);
  EXPECT_EQ(reg(W::WDTV), 0x1000u);
  // The value changes only at the end of a whole count: 23 ticks after the feed it is still the
  // one loaded, at 24 it is one less.
  scheduler.advance_to(fed + kIrcCount - 1);
  EXPECT_EQ(reg(W::WDTV), 0x1000u);
  scheduler.advance_to(fed + kIrcCount);
  EXPECT_EQ(reg(W::WDTV), 0xFFFu);
  scheduler.advance_to(fed + 0x800 * kIrcCount);
  EXPECT_EQ(reg(W::WDTV), 0x800u);
  EXPECT_TRUE(wd.read_has_side_effect(W::WDTV)) << "it changes with no event: no busy wait on it";
  EXPECT_FALSE(wd.read_has_side_effect(W::WDTC));
}

TEST_F(WatchdogTest, ResetModeAsksForTheChipResetAndOnlyItsOwnResetKeepsWdtof) {
  start(W::WDEN | W::WDRESET, 0xFF);
  advance(6144);
  EXPECT_EQ(chip_resets, 1);
  EXPECT_FALSE(irq()) << "the reset, not the interrupt";
  // WDINT is set in reset mode too, though the interrupt line stays low.
  EXPECT_EQ(reg(W::WDMOD), W::WDEN | W::WDRESET | W::WDTOF | W::WDINT);
  // WDTOF survives this reset because the watchdog asked for it. That request is then used up, so
  // the next reset clears the flag.
  wd.reset();  // the watchdog's reset
  EXPECT_EQ(reg(W::WDMOD), W::WDTOF) << "WDEN, WDRESET and WDINT go; WDTOF stays";
  EXPECT_FALSE(wd.running());
  EXPECT_EQ(reg(W::WDTC), 0xFFu);
  wd.reset();  // any other reset
  EXPECT_EQ(reg(W::WDMOD), 0u);
}

TEST_F(WatchdogTest, InterruptModeHoldsLine50UntilAResetAndWdtofClearsByWritingZero) {
  start(W::WDEN, 0xFF);
  advance(6143);
  EXPECT_FALSE(irq());
  advance(1);
  EXPECT_TRUE(irq());
  EXPECT_EQ(chip_resets, 0);
  EXPECT_EQ(reg(W::WDMOD), W::WDEN | W::WDTOF | W::WDINT);
  EXPECT_EQ(reg(W::WDTV), 0u);
  // Of the three bits set, the 0 takes only WDTOF away, and clearing it does not release the
  // interrupt line.
  wd.write(W::WDMOD, 0);
  EXPECT_EQ(reg(W::WDMOD), W::WDEN | W::WDINT) << "WDEN is set only, WDINT read only";
  EXPECT_TRUE(irq());
  advance(100'000);
  EXPECT_EQ(reg(W::WDTV), 0u) << "the counter stands after its time-out";
  // WDEN is still set, so a feed starts a new count even after the time-out.
  feed();
  EXPECT_TRUE(wd.running());
  EXPECT_EQ(reg(W::WDTV), 0xFFu);
  wd.reset();
  EXPECT_FALSE(irq());
  EXPECT_EQ(reg(W::WDMOD), 0u);
}

TEST_F(WatchdogTest, EachValidFeedReloadsTheCounterAndPutsTheModeIntoEffect) {
  start(W::WDEN, 0xFF);
  advance(6000);
  // 144 ticks of the first period are left here. The write neither reloads the counter nor
  // switches the mode; the feed does both and moves the time-out a full 6144 ticks on.
  wd.write(W::WDMOD, W::WDEN | W::WDRESET);  // in effect at the next feed only
  EXPECT_EQ(reg(W::WDMOD), W::WDEN | W::WDRESET);
  feed();
  const Ticks fed = scheduler.now();
  EXPECT_EQ(wd.time_out_at(), fed + 6144);
  scheduler.advance_to(fed + 6144);
  EXPECT_EQ(chip_resets, 1);
  EXPECT_FALSE(irq());
}

// After 0xAA, any access but the 0x55 breaks the feed: a time-out at once while the watchdog
// runs (UM10375 §18.7.3), nothing before the first valid feed or with WDEN clear.
struct FeedCase {
  const char* name;
  std::uint32_t mode;  // written to WDMOD before anything else
  bool started;        // a valid feed came first
  std::function<void(Watchdog&)> access;
  int chip_resets;
  bool irq;
};
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class WatchdogFeedTest : public WatchdogTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(WatchdogFeedTest, AfterAaOnlyTheFiftyFiveIsAFeed) {
  const FeedCase& c = GetParam();
  wd.write(W::WDMOD, c.mode);
  if (c.started) feed();
  advance(100);
  // Read before the 0xAA, since a read of WDTV after it would itself break the feed.
  const std::uint32_t count = reg(W::WDTV);
  wd.write(W::WDFEED, 0xAA);
  c.access(wd);
  EXPECT_EQ(chip_resets, c.chip_resets);
  EXPECT_EQ(irq(), c.irq);
  const bool timed_out = c.chip_resets != 0 || c.irq;
  EXPECT_EQ((reg(W::WDMOD) & W::WDTOF) != 0, timed_out);
  // A broken feed that times the watchdog out leaves exactly one note; an ignored one leaves none.
  EXPECT_EQ(reports(Severity::Note), timed_out ? 1u : 0u);
  if (!timed_out) {
    EXPECT_EQ(reg(W::WDTV), count) << "no feed either";
  }
}

constexpr std::uint32_t kResetMode = W::WDEN | W::WDRESET;
// The first four cases break the feed of a running watchdog by a write or a read, and the mode
// decides between reset and interrupt. The last two have none running: one was never fed, the
// other was fed with WDEN clear.
INSTANTIATE_TEST_SUITE_P(
    Watchdog, WatchdogFeedTest,
    ::testing::Values(FeedCase{"AnotherValueResets", kResetMode, true,
                               [](Watchdog& w) { w.write(W::WDFEED, 0x12); }, 1, false},
                      FeedCase{"ASecondAaResets", kResetMode, true,
                               [](Watchdog& w) { w.write(W::WDFEED, 0xAA); }, 1, false},
                      FeedCase{"AReadOfWdtvResets", kResetMode, true,
                               [](Watchdog& w) { (void)w.read(W::WDTV); }, 1, false},
                      FeedCase{"AWriteOfWdtcInterrupts", W::WDEN, true,
                               [](Watchdog& w) { w.write(W::WDTC, 0x1000); }, 0, true},
                      FeedCase{"BeforeTheFirstFeedIsIgnored", kResetMode, false,
                               [](Watchdog& w) { w.write(W::WDFEED, 0x12); }, 0, false},
                      FeedCase{"WithWdenClearIsIgnored", 0, true,
                               [](Watchdog& w) { (void)w.read(W::WDMOD); }, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WatchdogTest, AFeedWithWdenClearOrFiftyFiveAloneStartsNothing) {
  // A count other than the reset value of 0xFF makes it visible whether a feed loaded the counter.
  wd.write(W::WDTC, 0x1000);
  feed();
  EXPECT_FALSE(wd.running());
  EXPECT_FALSE(wd.time_out_at().has_value());
  EXPECT_EQ(reg(W::WDTV), 0xFFu);
  wd.write(W::WDMOD, W::WDEN);
  wd.write(W::WDFEED, 0x55);
  EXPECT_FALSE(wd.running()) << "0x55 without 0xAA is no feed";
  feed();
  EXPECT_TRUE(wd.running());
  EXPECT_EQ(reg(W::WDTV), 0x1000u);
}

TEST_F(WatchdogTest, AClockChangeKeepsTheCountSoFarAndGoesOnAtTheNewRate) {
  const Ticks fed = scheduler.now();
  start(W::WDEN | W::WDRESET, 0x1000);
  // Stops at the end of a whole count, so 0x800 + 1 = 2049 counts remain: 2049 * 48 ticks at half
  // the rate, 2049 * 24 back at the full one.
  scheduler.advance_to(fed + 0x800 * kIrcCount);
  rate = {.hz = 12'000'000, .divisor = 2};
  // The model has to be told, since assigning to rate alone does not move a time-out already
  // scheduled.
  wd.clock_changed();
  const Ticks changed = scheduler.now();
  EXPECT_EQ(reg(W::WDTV), 0x800u);
  EXPECT_EQ(wd.time_out_at(), changed + (0x800 + 1) * 2 * kIrcCount);
  rate = {};
  wd.clock_changed();
  EXPECT_FALSE(wd.time_out_at().has_value()) << "no WDCLK: the counter stands";
  advance(10'000'000);
  EXPECT_EQ(chip_resets, 0);
  EXPECT_EQ(reg(W::WDTV), 0x800u);
  rate = kIrc;
  wd.clock_changed();
  EXPECT_EQ(wd.time_out_at(), scheduler.now() + (0x800 + 1) * kIrcCount);
}

// Without a clock the watchdog counts as running but has no time-out to give, and it leaves one
// note about it.
TEST_F(WatchdogTest, StartedWithoutWdclkItStandsAndSaysSo) {
  rate = {};
  start(W::WDEN | W::WDRESET, 0xFF);
  EXPECT_TRUE(wd.running());
  EXPECT_FALSE(wd.time_out_at().has_value());
  EXPECT_EQ(reports(Severity::Note), 1u);
  advance(10'000'000);
  EXPECT_EQ(chip_resets, 0);
}

TEST_F(WatchdogTest, ReservedBitsReadOnlyAndWriteOnlyRegistersAreViolations) {
  // One violation for each of the three accesses, and the two writes change nothing: the reserved
  // bit is not kept and WDTV holds its reset value.
  wd.write(W::WDMOD, 0x10);
  (void)wd.read(W::WDFEED);
  wd.write(W::WDTV, 5);
  EXPECT_EQ(reports(Severity::Violation), 3u);
  EXPECT_EQ(reg(W::WDTV), 0xFFu);
  EXPECT_EQ(reg(W::WDMOD), 0u);
}

}  // namespace
}  // namespace velmo::sim
