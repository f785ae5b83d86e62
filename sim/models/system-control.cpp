#include "models/system-control.h"

#include <string>

#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t kTickHz = static_cast<std::uint32_t>(kTicksPerSecond);

// SYSPLLCTRL fields: M = MSEL + 1, P = 2^PSEL.
std::uint32_t pll_m(std::uint32_t ctrl) { return (ctrl & 0x1F) + 1; }
std::uint32_t pll_p(std::uint32_t ctrl) { return 1u << ((ctrl >> 5) & 3); }

// PDRUNCFG's reserved bits that have a value to be written: bit 9 (0), bit 11 and 15:13 (1).
constexpr std::uint32_t kPdRunCfgMustBe = (1u << 9) | (1u << 11) | (7u << 13);
constexpr std::uint32_t kPdRunCfgMustBeValue = (1u << 11) | (7u << 13);

constexpr std::uint64_t kCcoMinHz = 156'000'000;
constexpr std::uint64_t kCcoMaxHz = 320'000'000;

}  // namespace

SystemControl::SystemControl(Scheduler& scheduler, Diagnostics& diagnostics)
    : scheduler_(&scheduler), diagnostics_(&diagnostics) {}

void SystemControl::reset() {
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
  pll_source_ = 0;
  main_source_ = 0;
  pll_locked_ = false;
  pll_lock_event_.reset();
  pll_target_.reset();
  system_ticks_ = kTicksPerSecond / kIrcHz;
}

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
    default:
      return std::nullopt;
  }
}

bool SystemControl::write(std::uint32_t offset, std::uint32_t value) {
  auto violation = [&](std::string message) {
    diagnostics_->report(Severity::Violation, std::string(name()), std::move(message));
  };
  switch (offset) {
    case PRESETCTRL: {
      const std::uint32_t old = presetctrl_;
      presetctrl_ = value & 0x7;
      for (int bit = 0; bit < 3; ++bit) {
        const std::uint32_t mask = 1u << bit;
        if ((old & mask) && !(presetctrl_ & mask) && on_reset_asserted) on_reset_asserted(bit);
      }
      return true;
    }
    case SYSPLLCTRL:
      if (value & ~0x7Fu) {
        violation("SYSPLLCTRL written with reserved bits 31:7 set (" + hex(value) +
                  "); they must be written 0");
      }
      syspllctrl_ = value & 0x7F;
      update_pll();
      check_clocks();
      return true;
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
        if (mainclksel_ == 2) {
          diagnostics_->report(Severity::Unimplemented, std::string(name()),
                               "the watchdog oscillator as main clock is not modelled");
        } else if (main_source_hz(mainclksel_) == 0) {
          violation("main clock switched to source " + std::to_string(mainclksel_) +
                    ", which is not running");
        } else if (mainclksel_ == 3 && !pll_locked_) {
          violation("main clock switched to the PLL output before the PLL locked");
        }
        main_source_ = mainclksel_;
        check_clocks();
      }
      return true;
    }
    case SYSAHBCLKDIV:
      ahbclkdiv_ = value & 0xFF;
      check_clocks();
      return true;
    case SYSAHBCLKCTRL:
      ahbclkctrl_ = (value & 0x5FFFF) | 1u;  // bit 0 (AHB and APB bridges) always runs
      return true;
    case SSP0CLKDIV:
      ssp0clkdiv_ = value & 0xFF;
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
      pdruncfg_ = value & 0xFFFF;
      if (pdruncfg_ & FLASH_PD) violation("PDRUNCFG powers the flash down while the core runs");
      update_pll();
      check_clocks();
      return true;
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
  return pll_input_hz() * pll_m(syspllctrl_);
}

std::uint32_t SystemControl::main_source_hz(std::uint32_t source) const {
  switch (source) {
    case 0:
      return irc_running() ? kIrcHz : 0;
    case 1:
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

// Rounded up when the clock is not a whole number of ticks (reported where it is set).
Ticks SystemControl::period_of(std::uint32_t hz, std::string_view) const {
  return (kTicksPerSecond + hz - 1) / hz;
}

void SystemControl::update_pll() {
  const bool powered = !(pdruncfg_ & SYSPLL_PD);
  const std::uint32_t in_hz = pll_input_hz();
  const bool drives_main = main_source_ == 3;
  if (!powered || in_hz == 0) {
    if (pll_lock_event_) scheduler_->cancel(*pll_lock_event_);
    pll_lock_event_.reset();
    pll_target_.reset();
    if (pll_locked_ && drives_main) {
      diagnostics_->report(Severity::Violation, std::string(name()),
                           "the PLL that drives the main clock was stopped");
    }
    pll_locked_ = false;
    return;
  }
  const std::uint32_t target = syspllctrl_ | (pll_source_ << 8);
  if (pll_target_ == target) return;  // already locking or locked to this
  if (pll_lock_event_) scheduler_->cancel(*pll_lock_event_);
  pll_lock_event_.reset();
  if (pll_locked_ && drives_main) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "the PLL's dividers or input changed while it drives the main clock");
  }
  pll_locked_ = false;
  pll_target_ = target;
  const std::uint64_t cco = std::uint64_t{2} * pll_p(syspllctrl_) * in_hz * pll_m(syspllctrl_);
  if (cco < kCcoMinHz || cco > kCcoMaxHz) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "SYSPLLCTRL " + hex(syspllctrl_) + " puts the PLL's oscillator at " +
                             std::to_string(cco / 1'000'000) +
                             " MHz, outside 156 to 320 MHz: it does not lock");
    return;
  }
  pll_lock_event_ = scheduler_->schedule_in(kPllLockTime, [this] {
    pll_locked_ = true;
    pll_lock_event_.reset();
  });
}

void SystemControl::check_clocks() {
  const std::uint32_t hz = system_clock_hz();
  const Ticks previous = system_ticks_;
  if (hz == 0) {
    diagnostics_->report(Severity::Violation, std::string(name()),
                         "the system clock is stopped; the core would halt");
    return;
  }
  if (hz > kMaxSystemClockHz) {
    diagnostics_->report(
        Severity::Violation, std::string(name()),
        "system clock of " + std::to_string(hz) + " Hz is above the part's 72 MHz");
  }
  system_ticks_ = period_of(hz, "system");
  if (system_ticks_ != previous && kTickHz % hz != 0) {
    diagnostics_->report(
        Severity::Unimplemented, std::string(name()),
        "system clock of " + std::to_string(hz) + " Hz is not a whole number of ticks");
  }
}

}  // namespace velmo::sim
