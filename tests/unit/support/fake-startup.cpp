// Stand-ins for the start-up symbols that nvic-irq's vector words name (entry, stack_entry). On
// the host they are only addresses: nothing calls entry.
#include <cstdint>
#include <cstdlib>

#include "startup/lpc1xxx_startup.h"

std::uint8_t stack_entry[4];  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void entry() { std::abort(); }
