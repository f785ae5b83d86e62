#pragma once
// The LPC1343's watchdog (WDT, 0x40004000; UM10375 chapter 18, register map Table 289). The
// windowed watchdog of chapter 19 belongs to the LPC1311/01 and LPC1313/01 only.
//
// Modelled: WDMOD (WDEN and WDRESET set only, cleared by a reset; WDTOF; WDINT read only),
// WDTC (24 bits, a value below 0xFF loads 0xFF), WDFEED and WDTV. The counter is a 24-bit down
// counter behind a fixed divide-by-4 of WDCLK (§18.5, §18.6): the first valid feed (0xAA then
// 0x55) with WDEN set starts it, each valid feed reloads it from WDTC and puts the WDMOD bits
// written since into effect (§18.7.3). The time-out comes 4 · (WDTC + 1) WDCLK cycles after the
// feed that loaded it, the closed form of the manual's minimum T_WDCLK · 256 · 4 at WDTC 0xFF
// and maximum T_WDCLK · 2^24 · 4 (§18.3, §18.7.2). The counter is not ticked: WDTV is worked out
// from the time of the last load, and one scheduler event stands at the time-out; a change of
// WDCLK (its select, divider or source, in the system control) is taken at the time it happens
// (the count it is in starts again at the new rate).
// On the time-out WDTOF and WDINT are set; with WDRESET clear the interrupt (NVIC 50, UM10375
// Table 66) is requested and stays requested until a reset, since WDINT cannot be cleared by
// software (§18.7.1); with WDRESET set the chip is reset, and WDTOF alone survives that reset
// (Table 290: 0 after any reset except the watchdog's). After a 0xAA, any access to a watchdog
// register other than writing 0x55 to WDFEED breaks the feed: with the watchdog running this
// resets or interrupts at once (§18.7.3); before the first valid feed it is ignored.
//
// Reported: a broken feed that resets or interrupts (a note: firmware may do it on purpose to
// reset the chip), the watchdog started with no WDCLK (it then never times out), WDMOD's
// reserved bits written 1, a write to WDTV or a read of WDFEED.
//
// Assumptions, where the manual is silent: software clears WDTOF by writing 0 to it (as the
// chapter 19 watchdog does, §19.7.1); a broken feed counts as a time-out (WDTOF and WDINT set);
// in interrupt mode the counter stops at 0 after the time-out until the next valid feed; a
// broken feed's reset comes at the next instruction boundary, not during the second PCLK after
// the offending access.
//
// Left out: the clock-domain synchronisation (WDMOD and WDTC writes take effect 3 WDCLK cycles
// late, a WDTV read is up to 6 WDCLK plus 6 PCLK cycles old, §18.6, §18.7.4): here they take
// effect at once and WDTV reads the counter as it stands; the counter's behaviour in
// Deep-sleep.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "models/clock-rate.h"
#include "models/peripheral.h"

namespace velmo::sim {

class BoardDevice;
struct DeviceContext;

class Watchdog final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40004000;
  // Register offsets (UM10375 Table 289).
  static constexpr std::uint32_t WDMOD = 0x000;
  static constexpr std::uint32_t WDTC = 0x004;
  static constexpr std::uint32_t WDFEED = 0x008;
  static constexpr std::uint32_t WDTV = 0x00C;
  // WDMOD bits (Table 290).
  static constexpr std::uint32_t WDEN = 1u << 0;
  static constexpr std::uint32_t WDRESET = 1u << 1;
  static constexpr std::uint32_t WDTOF = 1u << 2;
  static constexpr std::uint32_t WDINT = 1u << 3;

  static constexpr std::uint32_t kMinCount = 0xFF;  // WDTC's reset value and its least
  static constexpr std::uint32_t kCountMask = 0xFFFFFF;
  static constexpr std::uint64_t kPrescale = 4;  // WDCLK cycles per count

  Watchdog(Scheduler& scheduler, Diagnostics& diagnostics);

  std::string_view name() const override { return "watchdog"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override;
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  // A chip reset. After the watchdog's own reset WDTOF stays set; after any other it is clear.
  void reset() override;
  // WDTV changes with time without an event, and while a feed is half done any read breaks it.
  bool read_has_side_effect(std::uint32_t offset) const override {
    return feed_armed_ || offset == WDTV;
  }

  // WDCLK changed (its select, divider or source): the counter goes on at the new rate from now.
  void clock_changed();
  // The counter runs: a valid feed with WDEN set has started it, and no time-out ended it.
  bool running() const { return running_; }
  // When the next time-out is due; nullopt when none is (stopped, or no WDCLK).
  std::optional<Ticks> time_out_at() const { return time_out_at_; }

  InterruptLine interrupt;
  // WDCLK as the system control gives it (UM10375 §3.5.27 to §3.5.29).
  std::function<ClockRate()> clock = [] { return ClockRate{}; };
  // Asks the board for a chip reset by the watchdog; it takes place at the next instruction
  // boundary and comes back here as reset().
  std::function<void()> request_chip_reset = [] {};
  // Told whether the time-out standing is a chip reset (true) or none is (false), so that the
  // core stops at the event's time.
  std::function<void(bool)> event_may_reset = [](bool) {};

 private:
  std::uint32_t count_now() const;
  // Loads the counter from WDTC and puts the written mode into effect: the valid feed.
  void feed();
  // After a 0xAA, an access other than the 0x55: a time-out at once when the watchdog runs.
  void break_feed(std::string_view access);
  void time_out();
  void schedule_time_out();
  void cancel_time_out();
  // Tells event_may_reset what stands.
  void tell_reset_event();

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  std::uint32_t wdmod_ = 0;  // as written (the set-only bits kept), with WDTOF and WDINT
  std::uint32_t mode_ = 0;   // WDEN and WDRESET as the last valid feed put them into effect
  std::uint32_t wdtc_ = kMinCount;
  bool feed_armed_ = false;  // 0xAA written, 0x55 awaited
  bool running_ = false;
  // The counter: `loaded_count_` at `loaded_at_`, counting down at `rate_` (WDCLK) from then.
  std::uint32_t loaded_count_ = kMinCount;
  Ticks loaded_at_ = 0;
  ClockRate rate_;
  std::optional<Ticks> time_out_at_;
  std::optional<Scheduler::EventId> time_out_event_;
  bool resetting_chip_ = false;  // the chip reset asked for is the watchdog's own
};

// The watchdog as a block of the chip, for the board's list (models/watchdog-device.cpp).
std::unique_ptr<BoardDevice> make_watchdog_device(const DeviceContext& chip);

}  // namespace velmo::sim
