#pragma once
// The Cortex-M3 SysTick timer, counted in core cycles.
//
// When enabled the counter steps once per core cycle: from 0 it loads the reload value, otherwise
// it counts down; the step from 1 to 0 sets COUNTFLAG and, with TICKINT, pends the SysTick
// exception. So with CVR cleared before the enable, the first request comes reload + 1 cycles
// after it and then every reload + 1 cycles. The state is kept as the counter's value at an
// anchor cycle, so time can jump ahead (fast-forward) without stepping the counter.
//
// Both clock sources count core cycles: the chip's SysTick reference clock is not modelled
// (CLKSOURCE 0 is reported once).

#include <cstdint>
#include <optional>

namespace velmo::sim {

class SysTick {
 public:
  static constexpr std::uint32_t kCsrEnable = 1u << 0;
  static constexpr std::uint32_t kCsrTickint = 1u << 1;
  static constexpr std::uint32_t kCsrClksource = 1u << 2;
  static constexpr std::uint32_t kCsrCountflag = 1u << 16;
  static constexpr std::uint32_t kMaxReload = 0x00FFFFFF;

  void reset() { *this = SysTick{}; }

  // Register accesses at core cycle `cycle`. Reading CSR clears COUNTFLAG; writing CVR clears
  // the counter and COUNTFLAG.
  std::uint32_t read_csr(std::uint64_t cycle);
  std::uint32_t read_rvr() const { return reload_; }
  std::uint32_t read_cvr(std::uint64_t cycle);
  void write_csr(std::uint32_t value, std::uint64_t cycle);
  void write_rvr(std::uint32_t value, std::uint64_t cycle);
  void write_cvr(std::uint64_t cycle);

  // Brings the counter to `cycle`, taking every 1 to 0 step on the way.
  void advance(std::uint64_t cycle);
  // The cycle of the next 1 to 0 step that will pend the exception; nullopt when none will.
  std::optional<std::uint64_t> next_request() const;

  bool pending() const { return pending_; }
  void set_pending(bool on) { pending_ = on; }
  bool clock_source_reported() const { return clksource_reported_; }
  void mark_clock_source_reported() { clksource_reported_ = true; }

 private:
  std::optional<std::uint64_t> next_wrap() const;
  std::uint32_t value_now(std::uint64_t cycle) const;  // `cycle` before the next wrap
  void anchor(std::uint64_t cycle, std::uint32_t value) {
    anchor_cycle_ = cycle;
    anchor_value_ = value;
  }

  bool enabled_ = false;
  bool tickint_ = false;
  bool clksource_ = false;
  bool countflag_ = false;
  bool pending_ = false;
  bool clksource_reported_ = false;
  std::uint32_t reload_ = 0;
  std::uint64_t anchor_cycle_ = 0;
  std::uint32_t anchor_value_ = 0;  // the counter at anchor_cycle_
};

}  // namespace velmo::sim
