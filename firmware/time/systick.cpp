// The 1 ms tick: SysTick reloads every 72000 processor clocks (1 ms at 72 MHz) and its exception
// counts one millisecond. count is written only by the handler and read by the main flow with a
// single aligned 32-bit load, fetched afresh every time.
#include "time/systick.h"

#include <cstdint>

#include "chip/mmio.h"
#include "chip/nvic-irq.h"

namespace {

constexpr std::uint32_t SYST_CSR = 0xE000E010;
constexpr std::uint32_t SYST_RVR = 0xE000E014;
constexpr std::uint32_t SYST_CVR = 0xE000E018;

constexpr std::uint32_t SYST_CSR_ENABLE = 1U << 0;
constexpr std::uint32_t SYST_CSR_TICKINT = 1U << 1;
constexpr std::uint32_t SYST_CSR_CLKSOURCE = 1U << 2;  // the processor clock
constexpr std::uint32_t RELOAD_1MS = 72000000 / 1000 - 1;

volatile std::uint32_t count;
std::uint8_t inited;

}  // namespace

void systick_init() {
  if (inited != 0) return;
  IRQ_VECTOR(15, &systick_interrupt);
  // The counter starts only with the last store, so no tick comes before reload and current
  // value are in place.
  mmio_write(SYST_RVR, RELOAD_1MS);
  mmio_write(SYST_CVR, 0);
  mmio_write(SYST_CSR, SYST_CSR_ENABLE | SYST_CSR_TICKINT | SYST_CSR_CLKSOURCE);
  inited = 1;
}

// The exception entry saves what an ordinary function may change, so no wrapper is needed.
void systick_interrupt() { count = count + 1; }

std::uint32_t systick_get_ticks() { return count; }
