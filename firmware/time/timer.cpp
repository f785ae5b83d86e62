// Software timers, tested and never signalled: a timer has expired once the tick has passed its
// `expires` value.
//
// The counter wraps after 2^32 ms (about 49.7 days). Timers keep the plain arithmetic throughout:
// expires = tick + ms modulo 2^32, and a strict unsigned comparison. That is exact as long as
// tick + ms stays below 2^32 - 1. Beyond that a timer behaves as the arithmetic gives: an expiry
// that wraps past 0 comes out small and reads expired at once, the single expiry 2^32 - 1 can
// never be passed and reads unexpired until the timer is armed again, and after the wrap every
// armed timer reads unexpired until the tick passes its value again. The one busy waiter, mdelay,
// counts elapsed ticks instead and is exact across the wrap.
#include "time/timer.h"

#include <cstdint>

#include "time/event.h"
#include "time/systick.h"

void timer_init() {
  systick_init();
  event_init();
}

void timer_setup(timer* t, std::uint32_t ms) { t->expires = systick_get_ticks() + ms; }

std::uint8_t timer_expired(void* t) {
  return systick_get_ticks() > static_cast<const timer*>(t)->expires ? 1 : 0;
}
