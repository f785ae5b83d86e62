/*
 * Logs timer set-up and keeps the latest callback for a test to fire; timer_expired is not logged
 * and answers 0.
 */
#include "fake-timer.h"

#include "call-log.h"

using velmo::test::FakeTimers;
using velmo::test::log_call;

void timer_init() { log_call("timer_init()"); }
void timer_setup(timer* t, std::uint32_t ms) {
  static_cast<void>(t);
  log_call("timer_setup(%u)", ms);
}
std::uint8_t timer_expired(void* t) {
  static_cast<void>(t);
  return 0;
}
void timer_setcb(timer* t, event_callback_fn callback) {
  log_call("timer_setcb()");
  if (FakeTimers* fake = FakeTimers::current()) {
    // Only the pointer is kept, so the timer must still exist when fire() runs.
    fake->callback_timer = t;
    fake->callback = callback;
  }
}
