// The event queue the models keep their timers in: time order, the order of scheduling among
// events due at once, cancelling, and events scheduled by events.

#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::sim {
namespace {

TEST(Scheduler, RunsEventsInTimeOrderAndThoseDueAtOnceInTheOrderScheduled) {
  Scheduler s;
  std::vector<std::string> ran;
  const auto note = [&](const char* name) {
    return [&ran, &s, name] { ran.push_back(std::string(name) + "@" + std::to_string(s.now())); };
  };
  s.schedule_at(30, note("c"));
  s.schedule_at(10, note("a"));
  s.schedule_at(30, note("d"));
  s.schedule_at(20, note("b"));
  const Scheduler::EventId dropped = s.schedule_at(25, note("dropped"));
  s.cancel(dropped);
  s.cancel(dropped);  // again: nothing
  EXPECT_EQ(s.next_event_time(), Ticks{10});
  s.advance_to(30);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@10", "b@20", "c@30", "d@30"}));
  EXPECT_EQ(s.next_event_time(), std::nullopt);
  EXPECT_FALSE(s.due_by(1000));
}

TEST(Scheduler, AnEventMayScheduleOthersThatRunInTheSameAdvanceWhenDue) {
  Scheduler s;
  std::vector<Ticks> ran;
  s.schedule_at(10, [&] {
    ran.push_back(s.now());
    s.schedule_in(5, [&] { ran.push_back(s.now()); });    // due at 15
    s.schedule_at(3, [&] { ran.push_back(s.now()); });    // in the past: at once, at 10
    s.schedule_in(100, [&] { ran.push_back(s.now()); });  // not yet
  });
  s.advance_to(50);
  EXPECT_EQ(ran, (std::vector<Ticks>{10, 10, 15}));
  EXPECT_EQ(s.now(), Ticks{50});
  EXPECT_EQ(s.next_event_time(), Ticks{110});
  EXPECT_TRUE(s.due_by(110));
  s.reset();
  EXPECT_EQ(s.next_event_time(), std::nullopt);
  EXPECT_EQ(s.now(), Ticks{0});
}

}  // namespace
}  // namespace velmo::sim
