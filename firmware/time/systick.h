#pragma once
#include <cstdint>

// Starts the 1 ms tick on the first call; later calls do nothing.
void systick_init();
// SysTick exception handler (exception 15): counts one millisecond.
void systick_interrupt();
// Milliseconds since the tick started.
std::uint32_t systick_get_ticks();
