#pragma once
#include <cstdint>

// Exception number: the index of the exception's word in the vector table; interrupt k is 16 + k.
using irq_number = std::int32_t;

// Contributes vector words 0 (initial stack pointer) and 1 (reset).
void irq_init();
// Enables an exception or interrupt by number; numbers without an enable control are ignored.
void irq_enable(irq_number number);

// Registers vector word `number` (a literal 0 to 71) with `value` and enables the exception, in
// the function that owns the handler. The word is a private 32-bit object named __irq_vector in
// the input section ".irq_vector.<number>", which the link layout places at byte offset
// 4 * number of the vector table; a Thumb function's address carries bit 0 from the linker. It
// must be constant-initialised: a dynamically initialised static would land in .bss instead.
#define IRQ_VECTOR_SECTION(number) ".irq_vector." #number
#define IRQ_VECTOR(number, value)                                                           \
  do {                                                                                      \
    [[gnu::used,                                                                            \
      gnu::section(IRQ_VECTOR_SECTION(number))]] constinit static auto const __irq_vector = \
        (value);                                                                            \
    irq_enable(number);                                                                     \
  } while (false)
