#pragma once
#include <cstdint>

void delay_init();
// Busy-waits more than `ms` and at most `ms` + 1 milliseconds; needs the running tick.
void mdelay(std::uint32_t ms);
