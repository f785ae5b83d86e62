#pragma once
// One of the LPC1343's four counter/timers: CT16B0 (0x4000C000), CT16B1 (0x40010000), CT32B0
// (0x40014000) and CT32B1 (0x40018000), one class for all four, 16 or 32 bits wide (UM10375
// §15 for the 16-bit timers, §16 for the 32-bit ones; register maps in Tables 253/254 and
// 269/270, every register resetting to 0). The timer clock is PCLK, the system clock gated by
// the block's SYSAHBCLKCTRL bit (§3.4, §15.7, §16.7).
//
// Modelled: IR (write 1 to clear), TCR (CEN, CRESET holding TC and PC at 0), TC, PR and PC (TC
// advances every PR + 1 PCLKs, §15.8.5), MCR (interrupt, reset and stop on each of MR0-3), CCR
// and CR0 (capture on a rising and/or falling edge of CAP0, with its interrupt), EMR (EM0-3 and
// their actions: nothing, clear, set, toggle), CTCR (counter mode on rising, falling or both
// edges of CAP0), PWMC (single-edge PWM, §15.8.12-13). TC wraps at its width without an
// interrupt. The interrupt line is asserted while any IR bit is set.
//
// Timing, after the manual's timing figures (§15.9, Figs 50-51; §16.9, Figs 54-55): a match
// takes effect on the PCLK edge where TC becomes MRn: the EMR action and a PWM output's rise
// happen there. The interrupt flag and a stop (CEN cleared, TC kept at MRn, PC 0) come one PCLK
// later. A reset on match lets TC hold MRn for a whole prescale period and then load 0, so its
// period is (MRn + 1) × (PR + 1) PCLKs; a PWM output falls at that load. Nothing counts tick by
// tick: the counter's value is worked out from the time of its last change, and the next match
// that does something is scheduled, so a run waiting on a timer costs one event per match.
//
// Logged: the match outputs as pin changes while IOCON gives the pin to the match function, and
// each match that interrupts, resets or stops and each capture in the "timer" channel.
//
// Reported: a TC, PR, PC, MR or CR0 value beyond 16 bits on a 16-bit timer (violation; the
// upper bits are dropped), a write to CR0 (read-only), CTCR's reserved CIS inputs, a capture
// enabled in counter mode (CCR must be 0 there, §15.8.11), PWM enabled with no match resetting
// TC (no cycle), and MRnR or MRnS set on a PWM channel (§15.8.12).
//
// Left out: the capture input's synchroniser (an edge is captured at the time the pin changes:
// the manual gives no depth), a change of the system clock or of the block's clock bit while
// the timer runs (taken at the next register access or match), the match signals feeding the
// ADC's start logic, and what EMn reads back on a PWM channel (the stored bit; the manual does
// not say). A match whose MR is written equal to TC does not fire until TC comes round again
// (an assumption: the manual does not say). In counter mode each counted edge clocks the
// prescaler as a PCLK would (an assumption of the same kind).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/peripheral.h"

namespace velmo::sim {

class BoardDevice;
struct DeviceContext;

// Which of the four a timer is, and the pins its signals can reach.
struct CounterTimerConfig {
  std::string_view name;  // "ct32b0"
  unsigned index;         // 0 CT16B0, 1 CT16B1, 2 CT32B0, 3 CT32B1: the "timer" channel's field
  unsigned width;         // 16 or 32
  struct Pin {
    PinCode pin;
    std::uint32_t function;  // the IOCON FUNC value that gives the pin to the signal
  };
  // MAT0-3; a channel not pinned out has nullopt.
  std::array<std::optional<Pin>, 4> match_pins;
};

// The four, with the pins of their match outputs (UM10375 Tables 100-137, the IOCON registers).
inline constexpr std::array<CounterTimerConfig, 4> kCounterTimers = {{
    {"ct16b0", 0, 16, {{{{0x08, 2}}, {{0x09, 2}}, {{0x0A, 3}}, std::nullopt}}},
    {"ct16b1", 1, 16, {{{{0x19, 1}}, {{0x1A, 2}}, std::nullopt, std::nullopt}}},
    {"ct32b0", 2, 32, {{{{0x16, 2}}, {{0x17, 2}}, {{0x01, 2}}, {{0x0B, 3}}}}},
    {"ct32b1", 3, 32, {{{{0x11, 3}}, {{0x12, 3}}, {{0x13, 3}}, {{0x14, 2}}}}},
}};

class CounterTimer final : public Peripheral {
 public:
  // The bus log channel the four timers' events share.
  static constexpr std::string_view kChannel = "timer";
  static constexpr std::uint32_t IR = 0x000;
  static constexpr std::uint32_t TCR = 0x004;
  static constexpr std::uint32_t TC = 0x008;
  static constexpr std::uint32_t PR = 0x00C;
  static constexpr std::uint32_t PC = 0x010;
  static constexpr std::uint32_t MCR = 0x014;
  static constexpr std::uint32_t MR0 = 0x018;
  static constexpr std::uint32_t MR1 = 0x01C;
  static constexpr std::uint32_t MR2 = 0x020;
  static constexpr std::uint32_t MR3 = 0x024;
  static constexpr std::uint32_t CCR = 0x028;
  static constexpr std::uint32_t CR0 = 0x02C;
  static constexpr std::uint32_t EMR = 0x03C;
  static constexpr std::uint32_t CTCR = 0x070;
  static constexpr std::uint32_t PWMC = 0x074;

  static constexpr std::uint32_t CEN = 1u << 0;
  static constexpr std::uint32_t CRESET = 1u << 1;
  static constexpr std::uint32_t CR0INT = 1u << 4;

  // The four timers' bases, CT16B0 to CT32B1 (UM10375 Tables 253, 254, 269, 270).
  static constexpr std::array<std::uint32_t, 4> kBases = {0x4000C000, 0x40010000, 0x40014000,
                                                          0x40018000};

  // `pclk_ticks`: the period of the timer clock in ticks, 0 while it is off.
  CounterTimer(const CounterTimerConfig& config, Scheduler& scheduler, Diagnostics& diagnostics,
               BusLog& log, std::function<Ticks()> pclk_ticks);

  std::string_view name() const override { return config_.name; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  // TC and PC move on with time: a loop polling them is not a busy wait to skip.
  bool read_has_side_effect(std::uint32_t offset) const override {
    return offset == TC || offset == PC;
  }

  // The block's interrupt line.
  InterruptLine interrupt;
  // The FUNC of a pin in IOCON, for the match outputs; unset: no pin is given to the timer.
  std::function<std::optional<std::uint32_t>(PinCode)> pin_function;

  // The level on CAP0 changes (a test or the board drives it): a capture, or a count in counter
  // mode, on the edges CCR or CTCR select.
  void set_capture_input(bool level);
  // MAT0-3 as driven: EMn, or the PWM output on a PWM channel.
  std::uint32_t match_outputs() const { return outputs_; }
  const CounterTimerConfig& config() const { return config_; }

 private:
  // Where the counter stands: TC, PC, and whether the next increment loads 0 (a reset match).
  struct Count {
    std::uint32_t tc = 0;
    std::uint32_t pc = 0;
    bool reset_pending = false;
  };
  std::uint32_t mask() const { return config_.width == 32 ? 0xFFFFFFFFu : 0xFFFFu; }
  std::uint32_t mcr_of(unsigned n) const { return (mcr_ >> (3 * n)) & 7u; }
  // The channels whose match does something: MCR, EMR or PWM.
  bool acts(unsigned n) const;
  bool counting_pclk() const;
  // PCLK edges from `c` until the next TC increment.
  std::uint64_t edges_to(const Count& c) const;
  // `c` moved on by `edges` timer clocks with no match in between.
  Count advanced(Count c, std::uint64_t edges) const;
  // The counter as it stands now, and count_ brought up to the last PCLK edge.
  Count current() const;
  void catch_up();
  // The next match that does something, scheduled afresh.
  void reschedule();
  void write_setting(std::uint32_t offset, std::uint32_t value);
  void on_match();
  void match(std::uint32_t channels);
  void apply_external_match(unsigned n);
  void set_output(unsigned n, bool level);
  void raise(std::uint32_t flags);
  void cycle_start();
  void log_event(std::uint32_t kind, std::uint32_t channel, std::uint32_t value);
  std::uint32_t fit(std::uint32_t value, std::string_view what);
  void check_pwm();
  void report(Severity severity, std::string message);
  void cancel_events();

  CounterTimerConfig config_;
  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;
  std::function<Ticks()> pclk_ticks_;
  std::vector<LogRecord>* entries_ = nullptr;  // declared at the first entry

  std::uint32_t ir_ = 0;
  std::uint32_t tcr_ = 0;
  Count count_;
  std::uint32_t pr_ = 0;
  std::uint32_t mcr_ = 0;
  std::array<std::uint32_t, 4> mr_{};
  std::uint32_t ccr_ = 0;
  std::uint32_t cr0_ = 0;
  std::uint32_t emr_ = 0;
  std::uint32_t ctcr_ = 0;
  std::uint32_t pwmc_ = 0;
  std::uint32_t outputs_ = 0;
  bool capture_level_ = true;  // CAP0 as last driven; an unconnected input reads its pull-up

  Ticks anchor_ = 0;                 // the time `count_` holds for, on a PCLK edge
  Ticks period_ = 0;                 // the PCLK period `anchor_` counts in; 0: not counting
  bool stopping_ = false;            // a stop match: frozen until CEN clears one PCLK later
  std::uint32_t pending_flags_ = 0;  // IR bits set one PCLK after their match
  bool pending_stop_ = false;
  std::optional<Scheduler::EventId> match_event_;
  std::optional<Scheduler::EventId> flag_event_;
  std::optional<Scheduler::EventId> cycle_event_;
};

// Timer `index` (0 CT16B0 … 3 CT32B1) as a block of the chip, for the board's list
// (models/counter-timer-device.cpp).
std::unique_ptr<BoardDevice> make_counter_timer_device(std::size_t index,
                                                       const DeviceContext& chip);

}  // namespace velmo::sim
