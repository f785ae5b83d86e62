#pragma once
#include <cstdint>

#include "time/event.h"

// A software timer; it begins with its poll-list entry, so a pointer to the timer is also a
// pointer to its entry. A zero-filled record is a valid timer.
struct timer {
  event_entry entry;
  std::uint32_t expires;  // the last tick at which the timer has not yet expired
};

void timer_init();
void timer_setup(timer* t, std::uint32_t ms);
// Poll function of a timer (its argument is the timer): 1 once the tick has passed `expires`.
std::uint8_t timer_expired(void* t);
