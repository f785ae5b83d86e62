/*
 * Routes register accesses in the system control space to SysTick, to the NVIC or to the fields
 * kept here, and ranks the pending exceptions. Reads and writes first try the single registers in
 * a switch, then the NVIC banks, and report to the diagnostics what neither knows; such a read
 * gives 0. Accesses carry the core's cycle because SysTick's state depends on time, so ICSR brings
 * the timer up to that cycle before it looks at or changes the pending state.
 */
#include "core/system-control-space.h"

#include <cstdio>
#include <string>

namespace velmo::sim {
namespace {

constexpr std::uint32_t kCortexM3r2p0 = 0x412FC230;
// The upper half that AIRCR reads back is the complement of the key a write needs, so writing back
// a value just read changes nothing.
constexpr std::uint32_t kAircrVectKeyStat = 0xFA050000;
constexpr std::uint32_t kAircrVectKey = 0x05FA;
constexpr std::uint32_t kShcsrEnables = SystemControlSpace::kShcsrMemFaultEna |
                                        SystemControlSpace::kShcsrBusFaultEna |
                                        SystemControlSpace::kShcsrUsgFaultEna;
constexpr std::uint32_t kPendSvNumber = 14;
constexpr std::uint32_t kSysTickNumber = 15;
// Each byte of SHPR1 to SHPR3 keeps the implemented priority bits.
constexpr std::uint32_t kShprBits = 0x01010101u * Nvic::kPriorityBits;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The word of a bank of one-bit NVIC registers at `base` that `offset` names, or -1.
int bank_word(std::uint32_t offset, std::uint32_t base) {
  // The test against base comes first because the offsets are unsigned and the subtraction below
  // would wrap. A byte offset within a word names that word: base + 6 gives word 1.
  if (offset < base || offset >= base + 4 * SystemControlSpace::kInterruptWords) return -1;
  return static_cast<int>((offset - base) / 4);
}

}  // namespace

void SystemControlSpace::reset() {
  systick_.reset();
  systick_writes_.clear();
  nvic_.reset();
  shpr_ = {};
  prigroup_ = 0;
  vect_active_ = 0;
  ret_to_base_ = false;
  pendsv_ = false;
  shcsr_ = 0;
  vtor_ = 0;
  scr_ = 0;
  // Unlike the fields above, CCR does not start at 0.
  set_ccr(kCcrStkAlign);
}

void SystemControlSpace::not_modelled(const char* what, std::uint32_t offset) {
  diagnostics_->report(Severity::Unimplemented, "scs",
                       std::string(what) + " of " + hex(kBase + offset) +
                           ": this register of the system control space is not modelled");
}

// Returns the exception number of the most urgent pending exception, or 0 for none, which no real
// candidate uses. With PendSV and SysTick both at priority 0x40 and interrupt 3 at 0x20, best
// becomes 14, stays 14 on the tie, and ends as 19.
std::uint32_t SystemControlSpace::rank_pending() const {
  // In number order, so that a tie keeps the lower number.
  std::uint32_t best = 0;
  const auto consider = [&](std::uint32_t number) {
    if (best == 0 || priority_of(number) < priority_of(best)) best = number;
  };
  if (pendsv_) consider(kPendSvNumber);
  if (systick_.pending()) consider(kSysTickNumber);
  // One candidate is enough here: the NVIC has already settled priorities and ties among its own
  // interrupts.
  if (const auto irq = nvic_.highest_pending()) consider(16 + *irq);
  return best;
}

std::uint32_t SystemControlSpace::read_icsr(std::uint64_t cycle) {
  systick_.advance(cycle);
  // VECTPENDING ranks without the masks (PRIMASK, BASEPRI): a simplification of B3.2.4, which
  // lets BASEPRI hide a pending exception from it.
  const bool isr_pending = (nvic_.pending(0) | nvic_.pending(1)) != 0;
  // The pending exception's number goes in from bit 12 up and the active one's into the lowest
  // bits: interrupt 3 pending, exception 19, adds 0x13000. The ISR-pending bit also counts
  // interrupts that are not enabled, which rank_pending() passes over.
  return (pendsv_ ? kIcsrPendSvSet : 0) | (systick_.pending() ? kIcsrPendStSet : 0) |
         (isr_pending ? kIcsrIsrPending : 0) | (highest_pending() << 12) |
         (ret_to_base_ ? kIcsrRetToBase : 0) | vect_active_;
}

void SystemControlSpace::write_icsr(std::uint32_t value, std::uint64_t cycle) {
  // The timer catches up first, so that a clear in this write also removes what SysTick pended
  // before this cycle.
  systick_.advance(cycle);
  if (value & kIcsrPendStSet) systick_.set_pending(true);
  if (value & kIcsrPendStClr) systick_.set_pending(false);
  // A write of both set and clear bits of one exception is unpredictable (ARMv7-M B3.2.4):
  // here the clear wins.
  if (value & kIcsrPendSvSet) pendsv_ = true;
  if (value & kIcsrPendSvClr) pendsv_ = false;
  constexpr std::uint32_t kModelled =
      kIcsrPendStSet | kIcsrPendStClr | kIcsrPendSvSet | kIcsrPendSvClr;
  // Other bits are only reported; the modelled ones in the same write have already taken effect.
  if (value & ~kModelled) not_modelled("write", kIcsr);
}

void SystemControlSpace::write_aircr(std::uint32_t value) {
  if ((value >> 16) != kAircrVectKey) return;  // without the key the write is ignored
  // A write of 0x05FA0300 passes the key check and stores 3, after which the register reads
  // 0xFA050300. The group is stored even when the same write asks for a reset, which is reported
  // and not carried out.
  prigroup_ = (value >> 8) & 7u;
  if ((value & 0x7) != 0) not_modelled("reset request", kAircr);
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
      return read_icsr(cycle);
    case kVtor:
      return vtor_;
    case kAircr:
      return kAircrVectKeyStat | prigroup_ << 8;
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
  std::uint32_t value = 0;
  if (read_nvic(offset, value)) return value;
  not_modelled("read", offset);
  return 0;
}

// The set and clear registers of a pair are two views of one word, so both read the same bits.
// Returns false, with value untouched, when the offset names no NVIC register.
bool SystemControlSpace::read_nvic(std::uint32_t offset, std::uint32_t& value) const {
  if (const int w = bank_word(offset, kNvicIser0); w >= 0) {
    value = nvic_.enabled(w);
  } else if (const int w = bank_word(offset, kNvicIcer0); w >= 0) {
    value = nvic_.enabled(w);
  } else if (const int w = bank_word(offset, kNvicIspr0); w >= 0) {
    value = nvic_.pending(w);
  } else if (const int w = bank_word(offset, kNvicIcpr0); w >= 0) {
    value = nvic_.pending(w);
  } else if (const int w = bank_word(offset, kNvicIabr0); w >= 0) {
    value = nvic_.active(w);
  } else if (offset >= kNvicIpr0 && offset < kNvicIpr0 + 4 * Nvic::kPriorityWords) {
    value = nvic_.priority_word(static_cast<int>((offset - kNvicIpr0) / 4));
  } else {
    return false;
  }
  return true;
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, std::uint64_t cycle) {
  if (offset == kSystCsr || offset == kSystRvr || offset == kSystCvr) {
    // Records the raw value before it takes effect. Once the limit is reached, later writes are
    // left out of the record but still act on the timer.
    if (systick_writes_.size() < kSysTickWritesKept)
      systick_writes_.push_back({offset, value, cycle});
  }
  switch (offset) {
    case kSystCsr:
      // Reported only when the counter is being enabled on that clock, and once, since start-up
      // code may write the register repeatedly. The write goes ahead either way.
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
      // The written value is not passed on, because a write of any value clears the counter.
      systick_.write_cvr(cycle);
      return;
    case kIcsr:
      write_icsr(value, cycle);
      return;
    case kVtor:
      // The low seven bits are dropped, which keeps the vector table on a 128-byte boundary:
      // 0x10000044 is stored as 0x10000000.
      vtor_ = value & 0x3FFFFF80;
      return;
    case kAircr:
      write_aircr(value);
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
      // Replaces all four priority bytes at once; 0xFFFFFFFF is stored as 0xE0E0E0E0.
      shpr_[(offset - kShpr1) / 4] = value & kShprBits;
      return;
    case kShcsr:
      // The enables are replaced as a set, so a bit written as 0 turns its handler off.
      shcsr_ = value & kShcsrEnables;
      if (value & ~kShcsrEnables) not_modelled("write of active and pending bits", offset);
      return;
    default:
      break;
  }
  if (!write_nvic(offset, value)) not_modelled("write", offset);
}

bool SystemControlSpace::write_nvic(std::uint32_t offset, std::uint32_t value) {
  if (const int w = bank_word(offset, kNvicIser0); w >= 0) {
    nvic_.set_enabled(w, value);
  } else if (const int w = bank_word(offset, kNvicIcer0); w >= 0) {
    nvic_.clear_enabled(w, value);
  } else if (const int w = bank_word(offset, kNvicIspr0); w >= 0) {
    nvic_.set_pending(w, value);
  } else if (const int w = bank_word(offset, kNvicIcpr0); w >= 0) {
    // The bit stays pending where the device's line is still high and the interrupt is not active,
    // because the NVIC pends it again at once.
    nvic_.clear_pending(w, value);
  } else if (bank_word(offset, kNvicIabr0) >= 0) {
    // IABR is read-only: a write has no effect.
  } else if (offset >= kNvicIpr0 && offset < kNvicIpr0 + 4 * Nvic::kPriorityWords) {
    nvic_.write_priority_word(static_cast<int>((offset - kNvicIpr0) / 4), value);
  } else {
    return false;
  }
  // Reached by the IABR branch too, so that an ignored write there is not reported as an
  // unmodelled register.
  return true;
}

}  // namespace velmo::sim
