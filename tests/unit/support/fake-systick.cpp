/*
 * Answers the firmware's tick reads from the installed FakeTicks, as a held value or a script.
 */
#include "fake-systick.h"

#include <gtest/gtest.h>

#include "time/systick.h"

namespace velmo::test {

std::uint32_t FakeTicks::read() {
  ++reads_;
  if (script_.empty()) return value_;
  // An empty script never gets here; one of 5, 6 throws on the third read, which reads() still
  // counts.
  if (next_ == script_.size()) throw TicksSpent();
  return script_[next_++];
}

}  // namespace velmo::test

using velmo::test::FakeTicks;

void systick_init() {
  if (FakeTicks* fake = FakeTicks::current()) fake->init();
}

void systick_interrupt() {}

std::uint32_t systick_get_ticks() {
  FakeTicks* fake = FakeTicks::current();
  if (fake == nullptr) {
    ADD_FAILURE() << "systick_get_ticks with no fake tick installed";
    return 0;
  }
  return fake->read();
}
