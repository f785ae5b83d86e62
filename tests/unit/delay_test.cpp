// mdelay on a scripted tick: it must read exactly the whole script, so it returns neither before
// the tick has been incremented ms + 1 times since arming (unread values left) nor later (a read
// past the script throws).
#include "time/delay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "fake-systick.h"

namespace velmo::test {
namespace {

struct DelayCase {
  const char* name;
  std::uint32_t ms;
  std::vector<std::uint32_t> ticks;  // the arming read first
};

void PrintTo(const DelayCase& c, std::ostream* os) {
  *os << c.name << ": mdelay(" << c.ms << "), " << c.ticks.size() << " tick reads";
}

// A tick that stands at `start` for the arming read and one poll, then steps by one each poll
// up to start + ms + 1 (modulo 2^32).
DelayCase stepping(const char* name, std::uint32_t start, std::uint32_t ms) {
  std::vector<std::uint32_t> ticks = {start, start};
  for (std::uint32_t i = 1; i <= ms + 1; ++i) ticks.push_back(start + i);
  return {name, ms, ticks};
}

class Mdelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Mdelay, ReturnsAtTheTickThatEndsTheWait) {
  const DelayCase& c = GetParam();
  FakeTicks ticks;
  ticks.script(c.ticks);
  EXPECT_NO_THROW(mdelay(c.ms)) << "waited past tick " << c.ticks.back();
  EXPECT_EQ(ticks.unread(), 0U) << "returned early";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Mdelay,
    ::testing::Values(
        stepping("ZeroWaitsForTheNextTick", 100, 0), stepping("One", 100, 1),
        stepping("Thousand", 5, 1000), stepping("FromReset", 0, 3),
        stepping("UpToTheEndOfTheRange", 0xFFFFFFF0, 0xC),
        // across the counter's wrap
        stepping("EndingOnTheLastTick", 0xFFFFFFFD, 1), stepping("EndingOnTheWrap", 0xFFFFFFFE, 1),
        stepping("StartingOnTheLastTick", 0xFFFFFFFF, 1), stepping("Across", 0xFFFFFFF0, 0x20),
        // the longest waits, with a tick that jumps between polls
        DelayCase{"Longest", 0xFFFFFFFF, {7, 7, 6, 6, 7}},
        DelayCase{"LongestFromReset", 0xFFFFFFFF, {0, 0xFFFFFFFF, 0}},
        DelayCase{"LongInRange", 0xFFFFFFF0, {3, 0x80000000, 0xFFFFFFF3, 0xFFFFFFF4}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::test
