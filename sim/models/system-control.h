#pragma once
// The LPC1343's system control block (SYSCON, 0x40048000): power-down, the system oscillator, the
// system PLL, the clock selects with their update enables, the clock dividers, the block clocks
// and the peripheral resets, and the clocks that result from them.
//
// Modelled: every register below with the user manual's reset values. The PLL locks
// kPllLockTime after it is powered with its input running (and again after its dividers or its
// input change); it loses lock at once when it is powered down or its input stops. A clock select
// takes effect on the 0-to-1 edge of its update enable; a switch to a clock that is not running,
// a PLL outside its CCO range, a system clock above 72 MHz or a stopped one are reported, and so
// are reserved bits written against the register description (UM10375 Table 10: SYSPLLCTRL bits
// 31:7 must be written 0; Table 55: PDRUNCFG bit 9 must be written 0 and bits 11 and 15:13 1;
// bit 12 is not checked, since the manual asks for 0 there while giving 1 as its reset value).
//
// The watchdog's clock (UM10375 §3.5.8, §3.5.27 to §3.5.29): WDTOSCCTRL's FREQSEL table and
// DIVSEL, PDRUNCFG's WDTOSC_PD, WDTCLKSEL (the IRC, the main clock or the watchdog oscillator)
// taking effect on WDTCLKUEN's 0-to-1 edge, and WDTCLKDIV (0: no WDCLK). The oscillator runs at
// its table's nominal frequency: the part's is only within 40 % of it (§3.5.8), and a model
// needs one value. Its frequency is undefined until WDTOSCCTRL is written (FREQSEL 0 is not in
// the table): selected so, it gives no clock and is reported. A switch to a clock that is not
// running and WDTCLKSEL's reserved value 3 are reported.
//
// SYSRESSTAT (Table 17, §3.5.10): the reset that happened sets its bit, POR, EXTRST (the reset
// pin), WDT or SYSRST (a system reset request); a power-on reset clears the others, the other
// resets keep what was there; writing 1 to a bit clears it (the manual is ambiguous on whether
// one 1 clears every bit: here each 1 clears its own bit).
//
// Left out: the system oscillator's start-up time (it runs as soon as it is powered), the
// watchdog oscillator as the main clock (reported when selected: its frequency is no whole
// number of ticks), the USB PLL and clocks, CLKOUT, the brown-out detector (SYSRESSTAT's BOD
// never sets), sleep and wake-up configuration, the memory remap and the device-ID register
// (those offsets are left unclaimed).

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "models/clock-rate.h"
#include "models/peripheral.h"

namespace velmo::sim {

// What reset the chip, as SYSRESSTAT tells it (UM10375 Table 17).
enum class ResetSource : std::uint8_t { PowerOn, ResetPin, Watchdog, SystemRequest };
// "power-on reset", "reset pin", "watchdog reset", "system reset request".
std::string_view describe(ResetSource source);

// A reset from inside the chip while it ran, and when.
struct ChipReset {
  Ticks time;
  ResetSource source;
};

class SystemControl final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40048000;
  // Register offsets.
  static constexpr std::uint32_t PRESETCTRL = 0x004;
  static constexpr std::uint32_t SYSPLLCTRL = 0x008;
  static constexpr std::uint32_t SYSPLLSTAT = 0x00C;
  static constexpr std::uint32_t SYSOSCCTRL = 0x020;
  static constexpr std::uint32_t WDTOSCCTRL = 0x024;
  static constexpr std::uint32_t SYSRESSTAT = 0x030;
  static constexpr std::uint32_t SYSPLLCLKSEL = 0x040;
  static constexpr std::uint32_t SYSPLLCLKUEN = 0x044;
  static constexpr std::uint32_t MAINCLKSEL = 0x070;
  static constexpr std::uint32_t MAINCLKUEN = 0x074;
  static constexpr std::uint32_t SYSAHBCLKDIV = 0x078;
  static constexpr std::uint32_t SYSAHBCLKCTRL = 0x080;
  static constexpr std::uint32_t SSP0CLKDIV = 0x094;
  static constexpr std::uint32_t UARTCLKDIV = 0x098;
  static constexpr std::uint32_t SYSTICKCLKDIV = 0x0B0;
  static constexpr std::uint32_t WDTCLKSEL = 0x0D0;
  static constexpr std::uint32_t WDTCLKUEN = 0x0D4;
  static constexpr std::uint32_t WDTCLKDIV = 0x0D8;
  static constexpr std::uint32_t PDRUNCFG = 0x238;

  // PDRUNCFG bits (1 = powered down).
  static constexpr std::uint32_t IRCOUT_PD = 1u << 0;
  static constexpr std::uint32_t IRC_PD = 1u << 1;
  static constexpr std::uint32_t FLASH_PD = 1u << 2;
  static constexpr std::uint32_t ADC_PD = 1u << 4;
  static constexpr std::uint32_t SYSOSC_PD = 1u << 5;
  static constexpr std::uint32_t WDTOSC_PD = 1u << 6;
  static constexpr std::uint32_t SYSPLL_PD = 1u << 7;

  // SYSRESSTAT bits.
  static constexpr std::uint32_t RESET_POR = 1u << 0;
  static constexpr std::uint32_t RESET_EXTRST = 1u << 1;
  static constexpr std::uint32_t RESET_WDT = 1u << 2;
  static constexpr std::uint32_t RESET_BOD = 1u << 3;
  static constexpr std::uint32_t RESET_SYSRST = 1u << 4;

  static constexpr std::uint32_t kPdRunCfgReset = 0x0000EDF0;
  static constexpr std::uint32_t kAhbClkCtrlReset = 0x0000485F;
  static constexpr std::uint32_t kIrcHz = 12'000'000;
  static constexpr std::uint32_t kSysOscHz = 12'000'000;  // the board's crystal
  static constexpr std::uint32_t kMaxSystemClockHz = 72'000'000;
  static constexpr Ticks kPllLockTime = 100 * kTicksPerUs;

  SystemControl(Scheduler& scheduler, Diagnostics& diagnostics);

  std::string_view name() const override { return "system control"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  // A chip reset by the source set_reset_source() named last (the reset pin when none was):
  // every register to its reset value, SYSRESSTAT as that reset leaves it.
  void reset() override;
  // What the next reset() is: a power-on reset, the reset pin, the watchdog, a system request.
  void set_reset_source(ResetSource source) { next_reset_ = source; }

  bool clock_enabled(int ahb_bit) const { return (ahbclkctrl_ >> ahb_bit) & 1u; }
  bool held_in_reset(int preset_bit) const { return ((presetctrl_ >> preset_bit) & 1u) == 0; }
  bool pll_locked() const { return pll_locked_; }
  // The PDRUNCFG bits `pd_bits` are all clear: the blocks they power are running.
  bool powered(std::uint32_t pd_bits) const { return (pdruncfg_ & pd_bits) == 0; }

  std::uint32_t main_clock_hz() const;
  std::uint32_t system_clock_hz() const;  // core, memories, APB peripherals (I2C)
  std::uint32_t ssp0_clock_hz() const;    // 0: the SSP0 clock is off (SSP0CLKDIV = 0)
  std::uint32_t uart_clock_hz() const;    // 0: UART_PCLK is off (UARTCLKDIV = 0)
  // Periods in ticks. The system clock's never reads 0: a stopped clock is reported and the last
  // running period is kept, so time still moves.
  Ticks system_clock_ticks() const { return system_ticks_; }
  Ticks ssp0_clock_ticks() const;  // 0: no clock
  Ticks uart_clock_ticks() const;  // 0: no clock
  // WDCLK: the WDTCLKSEL source in effect over WDTCLKDIV; no clock when the divider is 0 or
  // the source is stopped.
  ClockRate watchdog_clock() const;

  // Called when a PRESETCTRL bit goes from 1 to 0: the board resets the block it holds.
  std::function<void(int preset_bit)> on_reset_asserted;
  // Called when a write changed WDCLK: the watchdog goes on at the new rate.
  std::function<void()> on_watchdog_clock_change;

 private:
  bool irc_running() const { return (pdruncfg_ & (IRC_PD | IRCOUT_PD)) == 0; }
  bool sysosc_running() const { return (pdruncfg_ & SYSOSC_PD) == 0 && (sysoscctrl_ & 1u) == 0; }
  std::uint32_t pll_input_hz() const;
  std::uint32_t pll_output_hz() const;
  std::uint32_t main_source_hz(std::uint32_t source) const;
  bool write_register(std::uint32_t offset, std::uint32_t value);
  void update_pll();
  void check_clocks();
  Ticks period_of(std::uint32_t hz, std::string_view clock) const;
  // The registers of the watchdog's clock and of the reset status; false for another offset.
  bool write_clock_source(std::uint32_t offset, std::uint32_t value);
  bool write_watchdog_clock(std::uint32_t offset, std::uint32_t value);
  ClockRate watchdog_source(std::uint32_t select) const;
  ClockRate watchdog_oscillator() const;

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;

  std::uint32_t presetctrl_ = 0;
  std::uint32_t syspllctrl_ = 0;
  std::uint32_t sysoscctrl_ = 0;
  std::uint32_t syspllclksel_ = 0;
  std::uint32_t syspllclkuen_ = 0;
  std::uint32_t mainclksel_ = 0;
  std::uint32_t mainclkuen_ = 0;
  std::uint32_t ahbclkdiv_ = 1;
  std::uint32_t ahbclkctrl_ = kAhbClkCtrlReset;
  std::uint32_t ssp0clkdiv_ = 0;
  std::uint32_t uartclkdiv_ = 0;
  std::uint32_t systickclkdiv_ = 0;
  std::uint32_t pdruncfg_ = kPdRunCfgReset;
  std::uint32_t wdtoscctrl_ = 0;
  std::uint32_t wdtclksel_ = 0;
  std::uint32_t wdtclkuen_ = 0;
  std::uint32_t wdtclkdiv_ = 0;
  std::uint32_t wdt_source_ = 0;  // the select in effect
  // Kept over every reset but a power-on one; the first reset of a board is a power-on one.
  std::uint32_t sysresstat_ = 0;
  ResetSource next_reset_ = ResetSource::PowerOn;

  // The selects in effect (updated on the update-enable edges).
  std::uint32_t pll_source_ = 0;
  std::uint32_t main_source_ = 0;

  bool pll_locked_ = false;
  std::optional<Scheduler::EventId> pll_lock_event_;
  // What the PLL is locking (or locked) to: dividers and input.
  std::optional<std::uint32_t> pll_target_;
  Ticks system_ticks_ = 6;
};

}  // namespace velmo::sim
