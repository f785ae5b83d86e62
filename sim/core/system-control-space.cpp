/*
 * Decodes loads and stores in the system control space by offset, keeps the plain registers as
 * masked words and passes the timer's registers on to SysTick. The caller supplies the current
 * cycle, and SysTick is brought up to it before its pending state is read or changed. Single
 * registers are matched in a switch first, then the NVIC enable ranges; what neither matches is
 * reported, reads 0 and drops the write. The CCR goes through set_ccr(), which also updates the
 * instruction classes for the UsageFault check.
 */
#include "core/system-control-space.h"

#include <cstdio>
#include <string>

namespace velmo::sim {
namespace {

constexpr std::uint32_t kCortexM3r2p0 = 0x412FC230;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26;
constexpr std::uint32_t kIcsrPendStClr = 1u << 25;
constexpr std::uint32_t kAircrVectKeyStat = 0xFA050000;
constexpr std::uint32_t kShcsrEnables = SystemControlSpace::kShcsrMemFaultEna |
                                        SystemControlSpace::kShcsrBusFaultEna |
                                        SystemControlSpace::kShcsrUsgFaultEna;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace

void SystemControlSpace::reset() {
  systick_.reset();
  systick_writes_.clear();
  enabled_ = {};
  shpr_ = {};
  shcsr_ = 0;
  vtor_ = 0;
  scr_ = 0;
  set_ccr(kCcrStkAlign);
}

// Reports the absolute address: offset 0xD28 shows as 0xE000ED28.
void SystemControlSpace::not_modelled(const char* what, std::uint32_t offset) {
  diagnostics_->report(Severity::Unimplemented, "scs",
                       std::string(what) + " of " + hex(kBase + offset) +
                           ": this register of the system control space is not modelled");
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset, std::uint64_t cycle) {
  switch (offset) {
    case kSystCsr:
      return systick_.read_csr(cycle);
    case kSystRvr:
      return systick_.read_rvr();
    case kSystCvr:
      return systick_.read_cvr(cycle);
    case kSystCalib:
      return 0;  // no calibration value: TENMS reads 0
    case kCpuid:
      return kCortexM3r2p0;
    case kIcsr:
      // A wrap since the last access sets the pending bit only once advance() has reached it.
      systick_.advance(cycle);
      return systick_.pending() ? kIcsrPendStSet : 0;
    case kVtor:
      return vtor_;
    case kAircr:
      return kAircrVectKeyStat;
    case kScr:
      return scr_;
    case kCcr:
      return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr1 + 8:
      return shpr_[(offset - kShpr1) / 4];
    case kShcsr:
      return shcsr_;
    default:
      break;
  }
  // Set-enable and clear-enable registers both read back the same enable bits.
  if (offset >= kNvicIser0 && offset < kNvicIser0 + 4 * kInterruptWords) {
    return enabled_[(offset - kNvicIser0) / 4];
  }
  if (offset >= kNvicIcer0 && offset < kNvicIcer0 + 4 * kInterruptWords) {
    return enabled_[(offset - kNvicIcer0) / 4];
  }
  not_modelled("read", offset);
  return 0;
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, std::uint64_t cycle) {
  // Logged before the store takes effect; once the log is full, stores still work but are no
  // longer recorded.
  if (offset == kSystCsr || offset == kSystRvr || offset == kSystCvr) {
    if (systick_writes_.size() < kSysTickWritesKept)
      systick_writes_.push_back({offset, value, cycle});
  }
  switch (offset) {
    case kSystCsr:
      // Reported only while the mark is unset, since firmware may write the CSR often. The write
      // then goes ahead as usual.
      if ((value & SysTick::kCsrClksource) == 0 && (value & SysTick::kCsrEnable) != 0 &&
          !systick_.clock_source_reported()) {
        systick_.mark_clock_source_reported();
        diagnostics_->report(Severity::Unimplemented, "systick",
                             "the SysTick reference clock (CLKSOURCE 0) is not modelled: the "
                             "counter counts core cycles");
      }
      systick_.write_csr(value, cycle);
      return;
    case kSystRvr:
      systick_.write_rvr(value, cycle);
      return;
    case kSystCvr:
      systick_.write_cvr(cycle);
      return;
    case kIcsr:
      // Wraps up to this cycle are booked first, so that a clear also removes a request they
      // raised. With both bits set, the clear comes last and wins.
      systick_.advance(cycle);
      if (value & kIcsrPendStSet) systick_.set_pending(true);
      if (value & kIcsrPendStClr) systick_.set_pending(false);
      if (value & ~(kIcsrPendStSet | kIcsrPendStClr)) not_modelled("write", offset);
      return;
    case kVtor:
      // Clears the low seven bits, which keeps the table on a 128-byte boundary: 0x10000085
      // becomes 0x10000080.
      vtor_ = value & 0x3FFFFF80;
      return;
    case kAircr:
      // Without the key 0x05FA in the upper half the write is ignored. With it, a request in the
      // low three bits is reported but not carried out.
      if ((value >> 16) == 0x05FA && (value & 0x7) != 0) not_modelled("reset request", offset);
      return;
    case kScr:
      scr_ = value & 0x16;
      return;
    case kCcr:
      set_ccr(value & 0x31B);
      return;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr1 + 8:
      shpr_[(offset - kShpr1) / 4] = value;
      return;
    case kShcsr:
      // Only the three fault enables are kept; other bits are reported if set, and read back as 0.
      shcsr_ = value & kShcsrEnables;
      if (value & ~kShcsrEnables) not_modelled("write of active and pending bits", offset);
      return;
    default:
      break;
  }
  if (offset >= kNvicIser0 && offset < kNvicIser0 + 4 * kInterruptWords) {
    const std::size_t word = (offset - kNvicIser0) / 4;
    // Only bits going from 0 to 1 are noted: with 0b01 enabled, writing 0b11 reports interrupt 1
    // alone, so repeated enables stay quiet.
    const std::uint32_t fresh = value & ~enabled_[word];
    enabled_[word] |= value;
    for (int bit = 0; bit < 32; ++bit) {
      if (fresh >> bit & 1u) {
        diagnostics_->report(Severity::Note, "nvic",
                             "interrupt " + std::to_string(32 * word + bit) +
                                 " enabled; no block of this board raises it");
      }
    }
    return;
  }
  if (offset >= kNvicIcer0 && offset < kNvicIcer0 + 4 * kInterruptWords) {
    enabled_[(offset - kNvicIcer0) / 4] &= ~value;
    return;
  }
  not_modelled("write", offset);
}

}  // namespace velmo::sim
