#pragma once
#include <cstdint>

// Exception number: the index of the exception's word in the vector table; interrupt k is 16 + k.
using irq_number = std::int32_t;

// Contributes vector words 0 (initial stack pointer) and 1 (reset).
void irq_init();
// Enables an exception or interrupt by number; numbers without an enable control are ignored.
void irq_enable(irq_number number);
