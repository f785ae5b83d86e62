// Software timers on a tick that the test sets: strict expiry, arming, callbacks on the poll
// list.
#include "time/timer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "fake-systick.h"
#include "poll-list-probe.h"
#include "time/event.h"
#include "time/timer-opt.h"

namespace velmo::test {
namespace {

void callback_a(void* /*arg*/) {}
void callback_b(void* /*arg*/) {}

class Timers : public ::testing::Test {
 protected:
  ~Timers() override {
    // Leave the list as found: the fixture's records die with it.
    event_poll_del(&t.entry);
    event_poll_del(&other);
  }
  FakeTicks ticks;
  timer t{};
  event_entry other{};
};

TEST_F(Timers, ExpiresStrictlyAfterItsExpiry) {
  for (const std::uint32_t e : {0U, 1U, 1000U, 0x7FFFFFFFU, 0xFFFFFFFDU}) {
    t.expires = e;
    ticks.set(e);
    EXPECT_EQ(timer_expired(&t), 0) << "expired at E = " << e;
    ticks.set(e + 1);
    EXPECT_EQ(timer_expired(&t), 1) << "not expired at E + 1, E = " << e;
    if (e > 0) {
      ticks.set(e - 1);
      EXPECT_EQ(timer_expired(&t), 0) << "expired before E = " << e;
    }
  }
}

TEST_F(Timers, SetupArmsRelativeToTheTickAndTouchesNothingElse) {
  t.entry.xpoll = 1;
  t.entry.next = &other;
  ticks.set(500);
  timer_setup(&t, 0);
  EXPECT_EQ(t.expires, 500U);
  EXPECT_EQ(timer_expired(&t), 0);
  ticks.set(501);
  EXPECT_EQ(timer_expired(&t), 1);

  timer_setup(&t, 1000);
  EXPECT_EQ(t.expires, 1501U);
  EXPECT_EQ(t.entry.xpoll, 1);
  EXPECT_EQ(t.entry.next, &other);
}

TEST_F(Timers, AZeroFilledTimerIsExpiredAfterTheFirstTick) {
  ticks.set(0);
  EXPECT_EQ(timer_expired(&t), 0);
  ticks.set(1);
  EXPECT_EQ(timer_expired(&t), 1);
  ticks.set(0xF0000000);
  EXPECT_EQ(timer_expired(&t), 1);
}

// Beyond the range the plain arithmetic holds: an expiry that wraps past 0 reads expired at once.
TEST_F(Timers, AnExpiryPastTheWrapReadsExpiredAtOnce) {
  ticks.set(0xFFFFFFF0);
  timer_setup(&t, 0x20);
  EXPECT_EQ(t.expires, 0x10U);
  EXPECT_EQ(timer_expired(&t), 1);
}

TEST_F(Timers, SetcbPutsTheTimerAtTheFrontOnceWithTheLastCallback) {
  event_xpoll_add(&other, nullptr, nullptr, nullptr);
  t.expires = 77;
  timer_setcb(&t, callback_a);
  timer_setcb(&t, callback_b);
  EXPECT_EQ(poll_list_head(), &t.entry);
  EXPECT_EQ(t.entry.next, &other);
  EXPECT_EQ(other.next, nullptr);  // on the list once
  EXPECT_EQ(t.entry.poll, &timer_expired);
  EXPECT_EQ(t.entry.callback, &callback_b);
  EXPECT_EQ(t.entry.arg, &t);
  EXPECT_EQ(t.expires, 77U);

  timer_setcb(&t, nullptr);
  EXPECT_EQ(poll_list_head(), &other);
  EXPECT_EQ(t.expires, 77U);
}

TEST_F(Timers, SetcbWithNullOnATimerOffTheListChangesNothing) {
  event_xpoll_add(&other, nullptr, nullptr, nullptr);
  timer_setcb(&t, nullptr);
  EXPECT_EQ(poll_list_head(), &other);
  EXPECT_EQ(other.next, nullptr);
  EXPECT_EQ(t.entry.xpoll, 0);
  EXPECT_EQ(t.entry.callback, nullptr);
}

}  // namespace
}  // namespace velmo::test
