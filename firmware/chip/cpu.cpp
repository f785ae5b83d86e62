// Clock bring-up: from the internal 12 MHz RC oscillator to 72 MHz from the 12 MHz crystal through
// the system PLL (M = 6, P = 2), then the block clocks and dividers every later module needs.
//
// It starts from the reset state and runs once: pll_config powers the PLL down, which must not
// happen while the PLL drives the main clock. Each wait polls without a time-out; a crystal that
// does not start or a PLL that does not lock keeps the chip here.
#include "chip/cpu.h"

#include <cstdint>

#include "chip/mmio.h"
#include "chip/nvic-irq.h"
#include "chip/sysconfig.h"

namespace {

// System control registers.
constexpr std::uint32_t SYSPLLCTRL = 0x40048008;
constexpr std::uint32_t SYSPLLSTAT = 0x4004800C;
constexpr std::uint32_t SYSOSCCTRL = 0x40048020;
constexpr std::uint32_t SYSPLLCLKSEL = 0x40048040;
constexpr std::uint32_t SYSPLLCLKUEN = 0x40048044;
constexpr std::uint32_t MAINCLKSEL = 0x40048070;
constexpr std::uint32_t MAINCLKUEN = 0x40048074;
constexpr std::uint32_t SYSAHBCLKDIV = 0x40048078;
constexpr std::uint32_t UARTCLKDIV = 0x40048098;
constexpr std::uint32_t SYSTICKCLKDIV = 0x400480B0;
constexpr std::uint32_t PDRUNCFG = 0x40048238;

// PDRUNCFG power-down bits (1 = powered down).
constexpr std::uint32_t SYSOSC_PD = 1U << 5;
constexpr std::uint32_t SYSPLL_PD = 1U << 7;

constexpr std::uint32_t SYSOSCCTRL_CRYSTAL_1_20MHZ = 0;  // not bypassed, range 1-20 MHz
constexpr std::uint32_t SYSPLLCLKSEL_SYSOSC = 1;
constexpr std::uint32_t MAINCLKSEL_PLL_OUT = 3;
constexpr std::uint32_t UEN_ENA = 1U << 0;  // update enable, also read back
constexpr std::uint32_t SYSPLLSTAT_LOCK = 1U << 0;
// MSEL = 5 (M = 6: 6 x 12 MHz = 72 MHz), PSEL = 1 (P = 2: the CCO runs at 288 MHz).
constexpr std::uint32_t SYSPLLCTRL_72MHZ = (1U << 5) | 5U;

constexpr std::uint32_t OSC_SETTLE_ROUNDS = 200;

// SYSAHBCLKCTRL bits: I/O configuration, GPIO, ROM, RAM, flash registers, flash array.
constexpr std::uint8_t block_clocks[] = {16, 6, 1, 2, 3, 4};

// A clock-source change takes effect on the 0-to-1 edge of its update enable: write 1, 0, 1 as
// three stores, then wait until the chip reads the enable back as 1.
void update_clock_source(std::uint32_t uen) {
  mmio_write(uen, UEN_ENA);
  mmio_write(uen, 0);
  mmio_write(uen, UEN_ENA);
  while ((mmio_read(uen) & UEN_ENA) == 0) {
  }
}

void osc_sel() {
  mmio_and(PDRUNCFG, ~SYSOSC_PD);
  mmio_write(SYSOSCCTRL, SYSOSCCTRL_CRYSTAL_1_20MHZ);
  // Lets the oscillator settle; the chip still runs from the RC oscillator. The counter is
  // volatile so that the loop really runs.
  volatile std::uint32_t i = 0;
  while (i < OSC_SETTLE_ROUNDS) i = i + 1;
}

void pll_config() {
  mmio_write(SYSPLLCLKSEL, SYSPLLCLKSEL_SYSOSC);
  update_clock_source(SYSPLLCLKUEN);
  // The dividers are changed with the PLL powered down.
  mmio_or(PDRUNCFG, SYSPLL_PD);
  mmio_write(SYSPLLCTRL, SYSPLLCTRL_72MHZ);
  mmio_and(PDRUNCFG, ~SYSPLL_PD);
  while ((mmio_read(SYSPLLSTAT) & SYSPLLSTAT_LOCK) == 0) {
  }
}

void mainclk_sel() {
  mmio_write(MAINCLKSEL, MAINCLKSEL_PLL_OUT);
  update_clock_source(MAINCLKUEN);  // from here on the core runs at 72 MHz
}

void clock_config() {
  for (const std::uint8_t bit : block_clocks) sysconfig_clk_en(bit);
  mmio_write(SYSAHBCLKDIV, 1);
  mmio_write(SYSTICKCLKDIV, 1);
  mmio_write(UARTCLKDIV, 1);
}

}  // namespace

void cpu_init() {
  osc_sel();
  pll_config();
  mainclk_sel();
  clock_config();
  irq_init();
}
