// Core cycles to time across clock changes: the time at a change carries over exactly, later
// cycles last the new length, and a deadline falls on the first cycle boundary at or after it.

#include <gtest/gtest.h>

#include "core/core-clock.h"

namespace velmo::sim {
namespace {

TEST(CoreClockTest, TimeCarriesOverEachChangeOfTheClock) {
  // 12 MHz for 100 cycles (6 ticks each), 72 MHz for 50, 36 MHz from then on.
  CoreClock clock(6);
  EXPECT_EQ(clock.time_at(100), 600u);
  EXPECT_TRUE(clock.set_rate(100, 1));
  EXPECT_EQ(clock.time_at(100), 600u);
  EXPECT_EQ(clock.time_at(150), 650u);
  EXPECT_TRUE(clock.set_rate(150, 2));  // 36 MHz
  EXPECT_FALSE(clock.set_rate(160, 2)) << "the same length starts no new stretch";
  EXPECT_EQ(clock.time_at(150), 650u);
  EXPECT_EQ(clock.time_at(200), 750u);
  EXPECT_EQ(clock.ticks_per_cycle(), 2u);
}

TEST(CoreClockTest, ADeadlineFallsOnTheFirstCycleBoundaryAtOrAfterIt) {
  // Six ticks a cycle from the start, and six from a change at cycle 100 after one tick each:
  // asked at cycle 110 both round the same way from the time they stand at.
  CoreClock steady(6);
  CoreClock changed(1);
  ASSERT_TRUE(changed.set_rate(100, 6));
  struct Case {
    std::int64_t after;  // ticks after the time at cycle 110 (negative: before it)
    std::uint64_t cycle;
  };
  const Case cases[] = {{-100, 110}, {-1, 110}, {0, 110}, {1, 111}, {6, 111}, {7, 112}, {60, 120}};
  for (const CoreClock& clock : {steady, changed}) {
    const Ticks at_110 = clock.time_at(110);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.after);
      EXPECT_EQ(
          clock.cycle_at(static_cast<Ticks>(static_cast<std::int64_t>(at_110) + c.after), 110),
          c.cycle);
    }
  }
}

TEST(CoreClockTest, AClockSetupOfZeroTicksCountsAsOne) {
  CoreClock clock(0);
  EXPECT_EQ(clock.ticks_per_cycle(), 1u);
  EXPECT_TRUE(clock.set_rate(10, 0));  // (the board's zero is not the length in force)
  EXPECT_EQ(clock.ticks_per_cycle(), 1u);
  EXPECT_EQ(clock.time_at(20), 20u);
}

}  // namespace
}  // namespace velmo::sim
