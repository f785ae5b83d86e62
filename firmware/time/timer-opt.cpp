// Timer callbacks: a timer with a callback stands on the poll list with timer_expired as its poll
// function and itself as the argument. Nothing in this system walks the list.
#include "time/timer-opt.h"

#include "time/event.h"
#include "time/timer.h"

void timer_setcb(timer* t, event_callback_fn callback) {
  // Always off first, so that the timer is never on the list twice.
  event_xpoll_del(&t->entry);
  if (callback != nullptr) event_xpoll_add(&t->entry, timer_expired, callback, t);
}
