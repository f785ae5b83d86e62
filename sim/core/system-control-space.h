#pragma once
// The core's own registers at 0xE000E000: SysTick, the NVIC's registers for the external
// interrupts (core/nvic.h), SHCSR's enables, and the identification and configuration registers
// that exception entry and priority need (CPUID, ICSR with SysTick's and PendSV's pend bits,
// VTOR, AIRCR with PRIGROUP, CCR, SHPR1 to SHPR3). Any other register of the block is reported as
// not modelled and reads 0.
//
// Priority fields keep the LPC1343's three implemented bits, 7:5 (UM10375 §6.3); the system
// handlers' fields in SHPR1 to SHPR3 are as wide as the NVIC's (ARMv7-M: one priority width
// for all), so their other bits read 0 too.

#include <array>
#include <cstdint>
#include <vector>

#include "core/diagnostics.h"
#include "core/nvic.h"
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
  static constexpr std::uint32_t kNvicIspr0 = 0x200;
  static constexpr std::uint32_t kNvicIcpr0 = 0x280;
  static constexpr std::uint32_t kNvicIabr0 = 0x300;
  static constexpr std::uint32_t kNvicIpr0 = 0x400;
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
  // SCR (ARMv7-M B3.2.7; the Cortex-M3 TRM r1p1 Table 8-17): what WFI and WFE do.
  static constexpr std::uint32_t kScrSleepOnExit = 1u << 1;
  static constexpr std::uint32_t kScrSleepDeep = 1u << 2;
  static constexpr std::uint32_t kScrSevOnPend = 1u << 4;
  static constexpr std::uint32_t kCcrStkAlign = 1u << 9;
  static constexpr std::uint32_t kCcrUnalignTrp = 1u << 3;
  static constexpr std::uint32_t kCcrDiv0Trp = 1u << 4;
  static constexpr int kInterruptWords = Nvic::kWords;  // the LPC1343's interrupts 0 to 56
  // ICSR (ARMv7-M B3.2.4): the SysTick pend bits and the exception state it reports.
  static constexpr std::uint32_t kIcsrPendStSet = 1u << 26;
  static constexpr std::uint32_t kIcsrPendStClr = 1u << 25;
  static constexpr std::uint32_t kIcsrPendSvSet = 1u << 28;
  static constexpr std::uint32_t kIcsrPendSvClr = 1u << 27;
  static constexpr std::uint32_t kIcsrIsrPending = 1u << 22;
  static constexpr std::uint32_t kIcsrRetToBase = 1u << 11;

  explicit SystemControlSpace(Diagnostics& diagnostics) : diagnostics_(&diagnostics) {}

  void reset();
  // Where reports go (a debugger's look at a copy sends them nowhere).
  void set_diagnostics(Diagnostics& diagnostics) { diagnostics_ = &diagnostics; }
  std::uint32_t read(std::uint32_t offset, std::uint64_t cycle);
  void write(std::uint32_t offset, std::uint32_t value, std::uint64_t cycle);
  // A read whose result changes with time or which changes the block (SysTick's CSR and CVR,
  // ICSR): a loop that makes it is not a pure wait.
  static bool read_is_volatile(std::uint32_t offset) {
    return offset == kSystCsr || offset == kSystCvr || offset == kIcsr ||
           (offset >= kNvicIspr0 && offset < kNvicIabr0 + 4 * kInterruptWords);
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
  Nvic& nvic() { return nvic_; }
  const Nvic& nvic() const { return nvic_; }
  std::uint32_t shcsr() const { return shcsr_; }
  // The priority byte of system handler `number` (4 to 15) from SHPR1 to SHPR3.
  std::uint8_t system_priority(std::uint32_t number) const {
    if (number < 4 || number > 15) return 0;  // no field
    return static_cast<std::uint8_t>(shpr_[(number - 4) / 4] >> (8 * (number % 4)));
  }
  // AIRCR.PRIGROUP: the priority bits above bit PRIGROUP are the group priority, which decides
  // preemption (ARMv7-M B1.5.4).
  std::uint32_t prigroup() const { return prigroup_; }
  // The exception state ICSR reports, kept by the exception model: the exception being handled
  // (0 in thread mode) and whether it is the only active one.
  void set_exception_state(std::uint32_t active, bool only_one) {
    vect_active_ = active;
    ret_to_base_ = only_one;
  }
  // The priority byte of configurable exception `number`: a system handler (4 to 15) or an
  // interrupt (16 up).
  std::uint8_t priority_of(std::uint32_t number) const {
    return number >= 16 ? nvic_.priority(number - 16) : system_priority(number);
  }
  // PendSV (exception 14), pended and cleared through ICSR only.
  bool pendsv_pending() const { return pendsv_; }
  void set_pendsv_pending(bool on) { pendsv_ = on; }
  // The pending exception of the highest priority, PendSV, SysTick or an enabled interrupt, by
  // priority and then by the lower number (ARMv7-M B1.5.4); 0 for none. SysTick as it stands at the
  // last access (SysTick::advance()). Inline for the common case, nothing pending, as the run
  // loop asks at every turn.
  std::uint32_t highest_pending() const {
    if (!pendsv_ && !systick_.pending() && !nvic_.any_ready()) return 0;
    return rank_pending();
  }
  std::uint32_t vtor() const { return vtor_; }
  std::uint32_t scr() const { return scr_; }
  bool stack_align() const { return (ccr_ & kCcrStkAlign) != 0; }
  bool unalign_trap() const { return (ccr_ & kCcrUnalignTrp) != 0; }
  bool divide_trap() const { return (ccr_ & kCcrDiv0Trp) != 0; }
  // The instruction classes that the UsageFault check looks at with the CCR's traps as they
  // stand (core/usage-check.h): kept with the CCR, since the instruction hook asks every time.
  std::uint8_t usage_classes_checked() const { return usage_checked_; }
  bool interrupt_enabled(int irq) const {
    return irq >= 0 && nvic_.is_enabled(static_cast<unsigned>(irq));
  }

 private:
  std::uint32_t rank_pending() const;  // highest_pending() when one is
  void not_modelled(const char* what, std::uint32_t offset);
  std::uint32_t read_icsr(std::uint64_t cycle);
  void write_icsr(std::uint32_t value, std::uint64_t cycle);
  void write_aircr(std::uint32_t value);
  // The NVIC's registers from 0x100 to 0x43C; false when `offset` is none of them.
  bool read_nvic(std::uint32_t offset, std::uint32_t& value) const;
  bool write_nvic(std::uint32_t offset, std::uint32_t value);

  Diagnostics* diagnostics_;
  SysTick systick_;
  std::vector<SysTickWrite> systick_writes_;
  Nvic nvic_;
  std::array<std::uint32_t, 3> shpr_{};
  std::uint32_t prigroup_ = 0;
  std::uint32_t vect_active_ = 0;
  bool ret_to_base_ = false;
  bool pendsv_ = false;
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
