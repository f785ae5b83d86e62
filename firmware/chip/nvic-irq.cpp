// Enabling of Cortex-M3 exceptions by exception number: the configurable faults and SysTick
// through the core's system control registers, the chip's interrupts through the NVIC set-enable
// registers. Nothing is ever disabled again.
#include "chip/nvic-irq.h"

#include <cstdint>

#include "chip/mmio.h"
#include "startup/lpc1xxx_startup.h"

namespace {

constexpr std::uint32_t SYST_CSR = 0xE000E010;
constexpr std::uint32_t NVIC_ISER0 = 0xE000E100;  // set-enable word w at + 4 * w
constexpr std::uint32_t SHCSR = 0xE000ED24;

constexpr std::uint32_t SHCSR_MEMFAULTENA = 1U << 16;
constexpr std::uint32_t SHCSR_BUSFAULTENA = 1U << 17;
constexpr std::uint32_t SHCSR_USGFAULTENA = 1U << 18;
constexpr std::uint32_t SYST_CSR_TICKINT = 1U << 1;

constexpr irq_number MEMMANAGE = 4;
constexpr irq_number BUSFAULT = 5;
constexpr irq_number USAGEFAULT = 6;
constexpr irq_number SYSTICK = 15;
constexpr irq_number FIRST_INTERRUPT = 16;

std::uint8_t irq_is_internal(irq_number number) { return number < FIRST_INTERRUPT ? 1 : 0; }

// Byte offset of the interrupt's set-enable word and its bit there (signed arithmetic; the
// numbers that reach these are 16 or more).
std::int32_t irq_reg_offset(irq_number number) { return ((number - FIRST_INTERRUPT) / 32) * 4; }
std::int32_t irq_bit_offset(irq_number number) { return (number - FIRST_INTERRUPT) % 32; }

void irq_enable_internal(irq_number number) {
  switch (number) {
    case MEMMANAGE:
      mmio_or(SHCSR, SHCSR_MEMFAULTENA);
      break;
    case BUSFAULT:
      mmio_or(SHCSR, SHCSR_BUSFAULTENA);
      break;
    case USAGEFAULT:
      mmio_or(SHCSR, SHCSR_USGFAULTENA);
      break;
    case SYSTICK:
      mmio_or(SYST_CSR, SYST_CSR_TICKINT);
      break;
    default:  // no enable control: the stack word, Reset, NMI, HardFault, SVCall, ...
      break;
  }
}

}  // namespace

void irq_enable(irq_number number) {
  if (irq_is_internal(number) != 0) {
    irq_enable_internal(number);
    return;
  }
  // A set-enable register ignores its zero bits, so a plain store leaves the other enables alone.
  const auto offset = static_cast<std::uint32_t>(irq_reg_offset(number));
  const auto bit = static_cast<std::uint32_t>(irq_bit_offset(number));
  mmio_write(NVIC_ISER0 + offset, 1U << bit);
}

void irq_init() {
  IRQ_VECTOR(0, stack_entry);
  IRQ_VECTOR(1, &entry);
}
