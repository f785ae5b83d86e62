#pragma once
// Fake of time/timer and time/timer-opt: records the calls and keeps the last callback attached,
// so that a test can call it as a walk of the poll list would.
#include "installed.h"
#include "time/timer-opt.h"
#include "time/timer.h"

namespace velmo::test {

class FakeTimers : public Installed<FakeTimers> {
 public:
  timer* callback_timer = nullptr;
  event_callback_fn callback = nullptr;
  // Calls the attached callback with its timer, as its poll-list entry would.
  void fire() const { callback(callback_timer); }
};

}  // namespace velmo::test
