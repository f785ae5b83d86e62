// mdelay: a busy wait on the tick, more than `ms` and at most `ms` + 1 milliseconds. It returns
// once the tick has been incremented ms + 1 times since delay_timer was armed: the tick was read
// somewhere inside a 1 ms period, so the first increment comes after more than 0 and at most 1 ms.
//
// The wait counts the elapsed ticks modulo 2^32 from the tick that arming read, rather than
// comparing the tick with the expiry: inside the timers' range that is the same test, and it
// stays exact when the wait runs across the counter's wrap, where the plain comparison would end
// the wait at once or never. Every tick value is seen (the loop polls far faster than 1 ms), so
// even ms = 2^32 - 1 ends, when the elapsed count wraps to 0.
#include "time/delay.h"

#include <cstdint>

#include "time/systick.h"
#include "time/timer.h"

namespace {

timer delay_timer;

}  // namespace

void delay_init() { timer_init(); }

void mdelay(std::uint32_t ms) {
  timer_setup(&delay_timer, ms);
  const std::uint32_t start = delay_timer.expires - ms;  // the tick that arming read
  std::uint32_t elapsed = 0;
  do {
    elapsed = systick_get_ticks() - start;
  } while (elapsed < ms);
  while (elapsed == ms) elapsed = systick_get_ticks() - start;
}
