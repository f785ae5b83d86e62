/*
 * Keeps the chip's clock and reset registers as plain values and works out the clock frequencies
 * from them on demand. A write is offered to write_register, then write_clock_source, then
 * write_watchdog_clock, until one claims the offset. Writes that can affect the PLL or the system
 * clock store their value first and then call update_pll, check_clocks or both, which read the
 * stored fields. A clock select as written is held apart from the select in effect, and the
 * frequencies follow the latter. The PLL lock is the one step that takes simulated time, through a
 * single scheduler event.
 */
#include "models/system-control.h"

#include <string>
#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t kTickHz = static_cast<std::uint32_t>(kTicksPerSecond);

// SYSPLLCTRL fields: M = MSEL + 1, P = 2^PSEL.
std::uint32_t pll_m(std::uint32_t ctrl) { return (ctrl & 0x1F) + 1; }
// For example, 0x25 has MSEL 5 and PSEL 1, so M is 6 and P is 2.
std::uint32_t pll_p(std::uint32_t ctrl) { return 1u << ((ctrl >> 5) & 3); }

// PDRUNCFG's reserved bits that have a value to be written: bit 9 (0), bit 11 and 15:13 (1).
constexpr std::uint32_t kPdRunCfgMustBe = (1u << 9) | (1u << 11) | (7u << 13);
// Bit 9 is in the mask but not here, which is how it is required to be 0. The reset value 0xEDF0
// passes: masked with 0xEA00 it gives 0xE800.
constexpr std::uint32_t kPdRunCfgMustBeValue = (1u << 11) | (7u << 13);

// The watchdog oscillator's analog frequency for FREQSEL 1 to 15 (UM10375 Table 15); FREQSEL 0
// is not in the table.
constexpr std::uint32_t kWdtOscHz[16] = {
    0,         500'000,   800'000,   1'100'000, 1'400'000, 1'600'000, 1'800'000, 2'000'000,
    2'200'000, 2'400'000, 2'600'000, 2'700'000, 2'900'000, 3'100'000, 3'200'000, 3'400'000};
constexpr std::uint32_t kWdtClockReserved = 3;

// Both bounds are allowed values. They are 64-bit because the product checked against them can
// reach 2 * 8 * 12 MHz * 32 = 6144 MHz, too large for 32 bits.
constexpr std::uint64_t kCcoMinHz = 156'000'000;
constexpr std::uint64_t kCcoMaxHz = 320'000'000;

}  // namespace

std::string_view describe(ResetSource source) {
  switch (source) {
    case ResetSource::PowerOn:
      return "power-on reset";
    case ResetSource::ResetPin:
      return "reset pin";
    case ResetSource::Watchdog:
      return "watchdog reset";
    case ResetSource::SystemRequest:
      return "system reset request";
  }
  // Reached only by a value that is none of the enumerators.
  return "reset";
}

SystemControl::SystemControl(Scheduler& scheduler, Diagnostics& diagnostics)
    : scheduler_(&scheduler), diagnostics_(&diagnostics) {}

// Fields are set directly rather than through write(), so neither callback runs: whoever resets
// the chip has to reset the other blocks too.
void SystemControl::reset() {
  // A lock event left in the queue would set pll_locked_ after the reset.
  if (pll_lock_event_) scheduler_->cancel(*pll_lock_event_);
  presetctrl_ = 0;  // SSP0 and I2C held in reset
  syspllctrl_ = 0;
  sysoscctrl_ = 0;
  syspllclksel_ = 0;
  syspllclkuen_ = 0;
  mainclksel_ = 0;
  mainclkuen_ = 0;
  ahbclkdiv_ = 1;
  ahbclkctrl_ = kAhbClkCtrlReset;
  ssp0clkdiv_ = 0;
  uartclkdiv_ = 0;
  systickclkdiv_ = 0;
  pdruncfg_ = kPdRunCfgReset;
  wdtoscctrl_ = 0;
  wdtclksel_ = 0;
  wdtclkuen_ = 0;
  wdtclkdiv_ = 0;
  wdt_source_ = 0;
  // A power-on reset clears the other sources' bits; the others add theirs (§3.5.10).
  switch (std::exchange(next_reset_, ResetSource::ResetPin)) {
    // The exchange puts ResetPin back as it reads the source, so a named source counts for one
    // reset. Power-on, watchdog and pin resets in turn leave 0x01, 0x05 and 0x07 if nothing is
    // cleared between them.
    case ResetSource::PowerOn:
      sysresstat_ = RESET_POR;
      break;
    case ResetSource::ResetPin:
      sysresstat_ |= RESET_EXTRST;
      break;
    case ResetSource::Watchdog:
      sysresstat_ |= RESET_WDT;
      break;
    case ResetSource::SystemRequest:
      sysresstat_ |= RESET_SYSRST;
      break;
  }
  pll_source_ = 0;
  main_source_ = 0;
  pll_locked_ = false;
  pll_lock_event_.reset();
  pll_target_.reset();
  // Matches the values set above: the IRC is powered in kPdRunCfgReset, is the main clock's
  // source, and is divided by 1.
  system_ticks_ = kTicksPerSecond / kIrcHz;
}

// Selects read back as written, which may differ from the source in effect until an update enable
// rises. An offset that is not claimed gives nullopt.
std::optional<std::uint32_t> SystemControl::peek(std::uint32_t offset) const {
  switch (offset) {
    case PRESETCTRL:
      return presetctrl_;
    case SYSPLLCTRL:
      return syspllctrl_;
    case SYSPLLSTAT:
      return pll_locked_ ? 1u : 0u;
    case SYSOSCCTRL:
      return sysoscctrl_;
    case SYSPLLCLKSEL:
      return syspllclksel_;
    case SYSPLLCLKUEN:
      return syspllclkuen_;
    case MAINCLKSEL:
      return mainclksel_;
    case MAINCLKUEN:
      return mainclkuen_;
    case SYSAHBCLKDIV:
      return ahbclkdiv_;
    case SYSAHBCLKCTRL:
      return ahbclkctrl_;
    case SSP0CLKDIV:
      return ssp0clkdiv_;
    case UARTCLKDIV:
      return uartclkdiv_;
    case SYSTICKCLKDIV:
      return systickclkdiv_;
    case PDRUNCFG:
      return pdruncfg_;
    case WDTOSCCTRL:
      return wdtoscctrl_;
    case SYSRESSTAT:
      return sysresstat_;
    case WDTCLKSEL:
      return wdtclksel_;
    case WDTCLKUEN:
      return wdtclkuen_;
    case WDTCLKDIV:
      return wdtclkdiv_;
    default:
      return std::nullopt;
  }
}

bool SystemControl::write(std::uint32_t offset, std::uint32_t value) {
  // WDCLK depends on registers in all three write methods, for instance through the main clock's
  // divider-free rate or PDRUNCFG. Comparing it before and after the write catches each route
  // without a check in every case.
  const ClockRate wdclk = watchdog_clock();
  const bool claimed = write_register(offset, value);
  // Runs after the registers hold their new values, so the callback can ask watchdog_clock() for
  // the new rate.
  if (on_watchdog_clock_change && !(watchdog_clock() == wdclk)) on_watchdog_clock_change();
  return claimed;
}

bool SystemControl::write_watchdog_clock(std::uint32_t offset, std::uint32_t value) {
  auto violation = [&](std::string message) {
    diagnostics_->report(Severity::Violation, std::string(name()), std::move(message));
  };
  switch (offset) {
    case WDTOSCCTRL:
      wdtoscctrl_ = value & 0x1FF;
      return true;
    case SYSRESSTAT:
      sysresstat_ &= ~(value & 0x1Fu);  // each 1 clears its bit (see the header)
      return true;
    case WDTCLKSEL:
      wdtclksel_ = value & 0x3;
      if (wdtclksel_ == kWdtClockReserved) violation("WDTCLKSEL 3 is reserved");
      return true;
    case WDTCLKUEN: {
      // The edge has to be worked out before the old enable bit is overwritten. Writing 1 again
      // does nothing; software must write 0 and then 1 to switch again.
      const bool edge = !(wdtclkuen_ & 1u) && (value & 1u);
      wdtclkuen_ = value & 1u;
      if (!edge) return true;
      // Both clocks must run while the select changes (UM10375 §3.5.28).
      if (!watchdog_source(wdtclksel_).running()) {
        // The oscillator has no clock in two cases, powered down or FREQSEL 0. If it is powered,
        // the cause is therefore FREQSEL 0.
        const bool undefined = wdtclksel_ == 2 && (pdruncfg_ & WDTOSC_PD) == 0;
        violation("watchdog clock switched to source " + std::to_string(wdtclksel_) +
                  (undefined ? ", the watchdog oscillator, whose frequency is undefined until "
                               "WDTOSCCTRL's FREQSEL is written"
                             : ", which is not running"));
      } else if (!watchdog_source(wdt_source_).running()) {
        violation("watchdog clock switched away from source " + std::to_string(wdt_source_) +
                  ", which is not running");
      }
      // The switch happens even after a report, so a stopped source leaves the watchdog without a
      // clock.
      wdt_source_ = wdtclksel_;
      return true;
    }
    case WDTCLKDIV:
      wdtclkdiv_ = value & 0xFF;
      return true;
    default:
      return false;
  }
}

bool SystemControl::write_register(std::uint32_t offset, std::uint32_t value) {
  auto violation = [&](std::string message) {
    diagnostics_->report(Severity::Violation, std::string(name()), std::move(message));
  };
  switch (offset) {
    case PRESETCTRL: {
      const std::uint32_t old = presetctrl_;
      presetctrl_ = value & 0x7;
      for (int bit = 0; bit < 3; ++bit) {
        const std::uint32_t mask = 1u << bit;
        // The new value is already stored, so held_in_reset() is true for this bit inside the
        // callback. Going from 7 to 5 calls it once, with bit 1.
        if ((old & mask) && !(presetctrl_ & mask) && on_reset_asserted) on_reset_asserted(bit);
      }
      return true;
    }
    case SYSAHBCLKDIV:
      ahbclkdiv_ = value & 0xFF;
      check_clocks();
      return true;
    case SYSAHBCLKCTRL:
      // The mask drops bit 17 and everything above bit 18. Writing 0 reads back as 1.
      ahbclkctrl_ = (value & 0x5FFFF) | 1u;  // bit 0 (AHB and APB bridges) always runs
      return true;
    case SSP0CLKDIV:
      ssp0clkdiv_ = value & 0xFF;
      // A gated clock gives 0 Hz and must be ruled out first, since the remainder would divide by
      // it.
      if (const std::uint32_t hz = ssp0_clock_hz(); hz != 0 && kTickHz % hz != 0) {
        diagnostics_->report(
            Severity::Unimplemented, std::string(name()),
            "SSP0 clock of " + std::to_string(hz) + " Hz is not a whole number of ticks");
      }
      return true;
    case UARTCLKDIV:
      uartclkdiv_ = value & 0xFF;
      if (const std::uint32_t hz = uart_clock_hz(); hz != 0 && kTickHz % hz != 0) {
        diagnostics_->report(
            Severity::Unimplemented, std::string(name()),
            "UART clock of " + std::to_string(hz) + " Hz is not a whole number of ticks");
      }
      return true;
    case SYSTICKCLKDIV:
      systickclkdiv_ = value & 0xFF;
      return true;
    case PDRUNCFG:
      // Bit 9 must be written 0, bit 11 and bits 15:13 1. Bit 12 is left alone: the manual asks
      // for 0 there but gives 1 as its reset value.
      if ((value & kPdRunCfgMustBe) != kPdRunCfgMustBeValue || (value >> 16) != 0) {
        violation("PDRUNCFG " + hex(value) +
                  " breaks its reserved bits: bit 9 must be written 0, bits 11 and 15:13 1, "
                  "bits 31:16 0");
      }
      // Stored even when reported, and before the two calls below, because they find out from it
      // which oscillators and whether the PLL are powered.
      pdruncfg_ = value & 0xFFFF;
      if (pdruncfg_ & FLASH_PD) violation("PDRUNCFG powers the flash down while the core runs");
      update_pll();
      check_clocks();
      return true;
    default:
      // The order is free as the two methods claim different offsets; false from both means the
      // offset belongs to no modelled register.
      return write_clock_source(offset, value) || write_watchdog_clock(offset, value);
  }
}

// The system oscillator, the PLL and the main clock's source (UM10375 Tables 10-23): false for
// another register.
bool SystemControl::write_clock_source(std::uint32_t offset, std::uint32_t value) {
  auto violation = [&](std::string message) {
    diagnostics_->report(Severity::Violation, std::string(name()), std::move(message));
  };
  switch (offset) {
    case SYSPLLCTRL:
      if (value & ~0x7Fu) {
        violation("SYSPLLCTRL written with reserved bits 31:7 set (" + hex(value) +
                  "); they must be written 0");
      }
      syspllctrl_ = value & 0x7F;
      update_pll();
      check_clocks();
      return true;
    // Returns true although nothing is stored, so the write counts as claimed.
    case SYSPLLSTAT:
      violation("SYSPLLSTAT is read-only; the write is ignored");
      return true;
    case SYSOSCCTRL:
      sysoscctrl_ = value & 0x3;
      if (sysoscctrl_ & 1u) {
        violation(
            "SYSOSCCTRL BYPASS set: the board has a crystal, not a clock input; the "
            "system oscillator gives no clock");
      }
      if (sysoscctrl_ & 2u) {
        violation("SYSOSCCTRL FREQRANGE 15-25 MHz set for the board's 12 MHz crystal");
      }
      // Setting BYPASS makes sysosc_running() false, which can stop the PLL's input and with it
      // the main clock. FREQRANGE changes no frequency here.
      update_pll();
      check_clocks();
      return true;
    case SYSPLLCLKSEL:
      syspllclksel_ = value & 0x3;
      if (syspllclksel_ > 1)
        violation("SYSPLLCLKSEL " + std::to_string(syspllclksel_) + " is reserved");
      return true;
    case SYSPLLCLKUEN: {
      const bool edge = !(syspllclkuen_ & 1u) && (value & 1u);
      syspllclkuen_ = value & 1u;
      if (edge) {
        // Must come before the check, because pll_input_hz() looks at pll_source_ and not at the
        // select register.
        pll_source_ = syspllclksel_;
        if (pll_input_hz() == 0) {
          violation("PLL input switched to source " + std::to_string(pll_source_) +
                    ", which is not running");
        }
        update_pll();
        check_clocks();
      }
      return true;
    }
    case MAINCLKSEL:
      mainclksel_ = value & 0x3;
      return true;
    case MAINCLKUEN: {
      const bool edge = !(mainclkuen_ & 1u) && (value & 1u);
      mainclkuen_ = value & 1u;
      if (edge) {
        // Tested first because main_source_hz(2) is 0, which would otherwise be reported as a
        // source that is not running.
        if (mainclksel_ == 2) {
          diagnostics_->report(Severity::Unimplemented, std::string(name()),
                               "the watchdog oscillator as main clock is not modelled");
        } else if (main_source_hz(mainclksel_) == 0) {
          violation("main clock switched to source " + std::to_string(mainclksel_) +
                    ", which is not running");
        } else if (mainclksel_ == 3 && !pll_locked_) {
          violation("main clock switched to the PLL output before the PLL locked");
        }
        // Taken over in every case, so after a switch to a source without a clock check_clocks
        // also reports the stopped system clock.
        main_source_ = mainclksel_;
        check_clocks();
      }
      return true;
    }
    default:
      return false;
  }
}

std::uint32_t SystemControl::pll_input_hz() const {
  switch (pll_source_) {
    case 0:
      return irc_running() ? kIrcHz : 0;
    case 1:
      return sysosc_running() ? kSysOscHz : 0;
    default:
      return 0;
  }
}

// The output runs (at its nominal rate) once the PLL is powered with an input; before lock it is
// not stable, which the main-clock switch reports.
std::uint32_t SystemControl::pll_output_hz() const {
  if (pdruncfg_ & SYSPLL_PD) return 0;
  // P does not appear because it only sets the oscillator's frequency, not the output's. With 12
  // MHz in and M = 6 the output is 72 MHz; the largest M, 32, gives 384 MHz, which fits in 32
  // bits.
  return pll_input_hz() * pll_m(syspllctrl_);
}

std::uint32_t SystemControl::main_source_hz(std::uint32_t source) const {
  switch (source) {
    case 0:
      return irc_running() ? kIrcHz : 0;
    case 1:
      // Source 1 is the PLL's input, so it runs with the PLL powered down and follows
      // SYSPLLCLKSEL's select in effect.
      return pll_input_hz();
    case 3:
      return pll_output_hz();
    default:
      return 0;  // the watchdog oscillator is not modelled
  }
}

std::uint32_t SystemControl::main_clock_hz() const { return main_source_hz(main_source_); }

std::uint32_t SystemControl::system_clock_hz() const {
  return ahbclkdiv_ == 0 ? 0 : main_clock_hz() / ahbclkdiv_;
}

std::uint32_t SystemControl::ssp0_clock_hz() const {
  // A divider of 0 turns the clock off. The division truncates: 72 MHz over 7 gives 10,285,714 Hz.
  return ssp0clkdiv_ == 0 ? 0 : main_clock_hz() / ssp0clkdiv_;
}

Ticks SystemControl::ssp0_clock_ticks() const {
  const std::uint32_t hz = ssp0_clock_hz();
  return hz == 0 ? 0 : period_of(hz, "SSP0");
}

// UART_PCLK: the main clock over UARTCLKDIV (UM10375 Table 27).
std::uint32_t SystemControl::uart_clock_hz() const {
  return uartclkdiv_ == 0 ? 0 : main_clock_hz() / uartclkdiv_;
}

Ticks SystemControl::uart_clock_ticks() const {
  const std::uint32_t hz = uart_clock_hz();
  return hz == 0 ? 0 : period_of(hz, "UART");
}

ClockRate SystemControl::watchdog_oscillator() const {
  // The index is masked to 4 bits and so stays inside the 16 entries.
  const std::uint32_t hz = kWdtOscHz[(wdtoscctrl_ >> 5) & 0xF];
  if ((pdruncfg_ & WDTOSC_PD) || hz == 0) return {};
  // The divisor is kept apart from the frequency so that nothing is rounded. For 0x2A, FREQSEL is
  // 1 and DIVSEL 10: 500 kHz over 22, about 22,727 Hz.
  return {.hz = hz, .divisor = 2 * (1 + (wdtoscctrl_ & 0x1Fu))};  // Table 15: DIVSEL
}

// WDTCLKSEL (UM10375 Table 34): the IRC, the main clock, the watchdog oscillator.
ClockRate SystemControl::watchdog_source(std::uint32_t select) const {
  switch (select) {
    case 0:
      return {.hz = irc_running() ? kIrcHz : 0u, .divisor = 1};
    case 1:
      return {.hz = main_clock_hz(), .divisor = 1};
    case 2:
      return watchdog_oscillator();
    default:
      return {};
  }
}

// WDTCLKDIV (Table 36): 0 gates WDCLK off.
ClockRate SystemControl::watchdog_clock() const {
  if (wdtclkdiv_ == 0) return {};
  ClockRate rate = watchdog_source(wdt_source_);
  // The two dividers multiply: an oscillator divisor of 22 with WDTCLKDIV 4 makes 88. The largest
  // product is 64 * 255 = 16,320.
  rate.divisor *= wdtclkdiv_;
  return rate;
}

// Rounded up when the clock is not a whole number of ticks (reported where it is set).
Ticks SystemControl::period_of(std::uint32_t hz, std::string_view) const {
  // hz must not be 0, which the callers check. Rounding up also keeps the period from becoming 0:
  // 10 ticks over 3 Hz would give 12 / 3 = 4.
  return (kTicksPerSecond + hz - 1) / hz;
}

// Brings the lock state in line with the registers. It can be called after any write, since it
// does nothing when the PLL is powered and its dividers and input source are unchanged.
void SystemControl::update_pll() {
  const bool powered = !(pdruncfg_ & SYSPLL_PD);
  const std::uint32_t in_hz = pll_input_hz();
  const bool drives_main = main_source_ == 3;
  if (!powered || in_hz == 0) {
    if (pll_lock_event_) scheduler_->cancel(*pll_lock_event_);
    pll_lock_event_.reset();
    pll_target_.reset();
    // Needs pll_locked_, which is cleared below, so a stop is reported once and not on each later
    // call.
    if (pll_locked_ && drives_main) {
      diagnostics_->report(Severity::Violation, std::string(name()),
                           "the PLL that drives the main clock was stopped");
    }
    pll_locked_ = false;
    return;
  }
  // SYSPLLCTRL takes the low 7 bits and the source starts at bit 8, so the two cannot overlap:
  // 0x25 from source 1 is 0x125.
  const std::uint32_t target = syspllctrl_ | (pll_source_ << 8);
  if (pll_target_ == target) return;  // already locking or locked to this
  // A pending event belongs to the old settings and would announce the lock too early for the new
  // ones.
  if (pll_lock_event_) scheduler_->cancel(*pll_lock_event_);
  pll_lock_event_.reset();
  if (pll_locked_ && drives_main) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "the PLL's dividers or input changed while it drives the main clock");
  }
  pll_locked_ = false;
  // Recorded before the range check, so settings that cannot lock are reported once rather than on
  // every call.
  pll_target_ = target;
  // With 12 MHz in, 0x25 gives 2 * 2 * 12 * 6 = 288 MHz and locks; 0x05 has P = 1 and gives 144
  // MHz, which does not.
  const std::uint64_t cco = std::uint64_t{2} * pll_p(syspllctrl_) * in_hz * pll_m(syspllctrl_);
  if (cco < kCcoMinHz || cco > kCcoMaxHz) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "SYSPLLCTRL " + hex(syspllctrl_) + " puts the PLL's oscillator at " +
                             std::to_string(cco / 1'000'000) +
                             " MHz, outside 156 to 320 MHz: it does not lock");
    return;
  }
  // The callback holds this, so the object must stay at its address while the event is pending.
  pll_lock_event_ = scheduler_->schedule_in(kPllLockTime, [this] {
    pll_locked_ = true;
    // Forgets the event that has just run, so that no later call cancels it.
    pll_lock_event_.reset();
  });
}

// Recomputes the system clock's period after a change to its source or divider, and reports a rate
// the model or the part does not support.
void SystemControl::check_clocks() {
  const std::uint32_t hz = system_clock_hz();
  const Ticks previous = system_ticks_;
  if (hz == 0) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "the system clock is stopped; the core would halt");
    // Leaves system_ticks_ at the last running period.
    return;
  }
  if (hz > kMaxSystemClockHz) {
    diagnostics_->report(
        Severity::Violation, std::string(name()),
        "system clock of " + std::to_string(hz) + " Hz is above the part's 72 MHz");
  }
  // A rate above the limit is used all the same.
  system_ticks_ = period_of(hz, "system");
  // Reported only when the period changes, so that writes which leave the clock alone do not
  // repeat it.
  if (system_ticks_ != previous && kTickHz % hz != 0) {
    diagnostics_->report(
        Severity::Unimplemented, std::string(name()),
        "system clock of " + std::to_string(hz) + " Hz is not a whole number of ticks");
  }
}

}  // namespace velmo::sim
