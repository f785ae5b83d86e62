#pragma once
// The core's own registers at 0xE000E000, as far as the firmware uses them: SysTick, the NVIC
// set- and clear-enable registers, SHCSR, and the identification and configuration registers
// that exception entry needs (CPUID, ICSR's SysTick bits, VTOR, AIRCR, CCR, SHPR). Any other
// register of the block is reported as not modelled and reads 0.
//
// No on-chip block raises an interrupt in this board model, so an enabled interrupt is noted
// and never taken.

#include <array>
#include <cstdint>
#include <vector>

#include "core/diagnostics.h"
#include "core/systick.h"
#include "core/usage-check.h"

namespace velmo::sim {

class SystemControlSpace {
 public:
  static constexpr std::uint32_t kBase = 0xE000E000;
  static constexpr std::uint32_t kSize = 0x1000;

  // Register offsets from kBase.
  static constexpr std::uint32_t kSystCsr = 0x010;
  static constexpr std::uint32_t kSystRvr = 0x014;
  static constexpr std::uint32_t kSystCvr = 0x018;
  static constexpr std::uint32_t kSystCalib = 0x01C;
  static constexpr std::uint32_t kNvicIser0 = 0x100;
  static constexpr std::uint32_t kNvicIcer0 = 0x180;
  static constexpr std::uint32_t kCpuid = 0xD00;
  static constexpr std::uint32_t kIcsr = 0xD04;
  static constexpr std::uint32_t kVtor = 0xD08;
  static constexpr std::uint32_t kAircr = 0xD0C;
  static constexpr std::uint32_t kScr = 0xD10;
  static constexpr std::uint32_t kCcr = 0xD14;
  static constexpr std::uint32_t kShpr1 = 0xD18;
  static constexpr std::uint32_t kShcsr = 0xD24;

  static constexpr std::uint32_t kShcsrMemFaultEna = 1u << 16;
  static constexpr std::uint32_t kShcsrBusFaultEna = 1u << 17;
  static constexpr std::uint32_t kShcsrUsgFaultEna = 1u << 18;
  static constexpr std::uint32_t kCcrStkAlign = 1u << 9;
  static constexpr std::uint32_t kCcrUnalignTrp = 1u << 3;
  static constexpr std::uint32_t kCcrDiv0Trp = 1u << 4;
  static constexpr int kInterruptWords = 2;  // the LPC1343's interrupts 0 to 56

  explicit SystemControlSpace(Diagnostics& diagnostics) : diagnostics_(&diagnostics) {}

  void reset();
  // Where reports go (a debugger's look at a copy sends them nowhere).
  void set_diagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }
  std::uint32_t read(std::uint32_t offset, std::uint64_t cycle);
  void write(std::uint32_t offset, std::uint32_t value, std::uint64_t cycle);
  // A read whose result changes with time or which changes the block (SysTick's CSR and CVR,
  // ICSR): a loop that makes it is not a pure wait.
  static bool read_is_volatile(std::uint32_t offset) {
    return offset == kSystCsr || offset == kSystCvr || offset == kIcsr;
  }

  // A store to SYST_CSR, SYST_RVR or SYST_CVR, as the firmware made it.
  struct SysTickWrite {
    std::uint32_t offset;
    std::uint32_t value;
    std::uint64_t cycle;
  };
  // The SysTick stores since reset, in order: how often and how the tick was programmed. The
  // first kSysTickWritesKept only, so that a firmware that programs the tick in a loop cannot
  // take the host's memory.
  static constexpr std::size_t kSysTickWritesKept = 4096;
  const std::vector<SysTickWrite>& systick_writes() const { return systick_writes_; }

  SysTick& systick() { return systick_; }
  const SysTick& systick() const { return systick_; }
  std::uint32_t shcsr() const { return shcsr_; }
  std::uint32_t vtor() const { return vtor_; }
  bool stack_align() const { return (ccr_ & kCcrStkAlign) != 0; }
  bool unalign_trap() const { return (ccr_ & kCcrUnalignTrp) != 0; }
  bool divide_trap() const { return (ccr_ & kCcrDiv0Trp) != 0; }
  // The instruction classes that the UsageFault check looks at with the CCR's traps as they
  // stand (core/usage-check.h): kept with the CCR, since the instruction hook asks every time.
  std::uint8_t usage_classes_checked() const { return usage_checked_; }
  bool interrupt_enabled(int irq) const {
    return irq >= 0 && irq < 32 * kInterruptWords &&
           (enabled_[static_cast<std::size_t>(irq / 32)] >> (irq % 32) & 1u) != 0;
  }

 private:
  void not_modelled(const char* what, std::uint32_t offset);

  Diagnostics* diagnostics_;
  SysTick systick_;
  std::vector<SysTickWrite> systick_writes_;
  std::array<std::uint32_t, kInterruptWords> enabled_{};
  std::array<std::uint32_t, 3> shpr_{};
  std::uint32_t shcsr_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = kCcrStkAlign;
  std::uint8_t usage_checked_ = velmo::sim::usage_classes_checked(false, false);

  void set_ccr(std::uint32_t value) {
    ccr_ = value;
    usage_checked_ = velmo::sim::usage_classes_checked(unalign_trap(), divide_trap());
  }
};

}  // namespace velmo::sim
