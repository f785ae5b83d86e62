#pragma once
#include "time/timer.h"

// Attaches (non-null) or detaches (null) the timer's callback through the poll list.
void timer_setcb(timer* t, event_callback_fn callback);
