/*
 * Computes the SysTick down-counter on demand from an anchor, a cycle and the value held then,
 * instead of stepping it. Accesses that depend on time call advance() first, which books the wraps
 * so far and moves the anchor to the last one. Register writes then anchor again, so new settings
 * affect only later cycles.
 */
#include "core/systick.h"

namespace velmo::sim {

std::optional<std::uint64_t> SysTick::next_wrap() const {
  if (!enabled_) return std::nullopt;
  if (anchor_value_ > 0) return anchor_cycle_ + anchor_value_;
  if (reload_ == 0) return std::nullopt;  // a zero reload stops the counter at 0
  return anchor_cycle_ + 1 + reload_;
}

void SysTick::advance(std::uint64_t cycle) {
  std::optional<std::uint64_t> wrap = next_wrap();
  if (!wrap || *wrap > cycle) return;
  countflag_ = true;
  if (tickint_) pending_ = true;
  std::uint64_t last = *wrap;
  // Any further wraps up to `cycle` come every reload + 1 cycles.
  if (reload_ != 0) {
    const std::uint64_t period = std::uint64_t{reload_} + 1;
    // With reload 3, a first wrap at 104 and cycle 110, this adds 6 / 4 * 4 = 4: the last wrap was
    // at 108.
    last += (cycle - last) / period * period;
  }
  anchor(last, 0);
}

std::optional<std::uint64_t> SysTick::next_request() const {
  if (!tickint_) return std::nullopt;
  return next_wrap();
}

std::uint32_t SysTick::value_now(std::uint64_t cycle) const {
  if (!enabled_) return anchor_value_;
  const std::uint64_t elapsed = cycle - anchor_cycle_;
  // Needs advance(cycle) beforehand, since beyond a wrap the subtraction would underflow.
  if (anchor_value_ > 0) return anchor_value_ - static_cast<std::uint32_t>(elapsed);
  if (elapsed == 0 || reload_ == 0) return 0;
  return reload_ - static_cast<std::uint32_t>(elapsed - 1);
}

std::uint32_t SysTick::read_csr(std::uint64_t cycle) {
  advance(cycle);
  const std::uint32_t value = (enabled_ ? kCsrEnable : 0) | (tickint_ ? kCsrTickint : 0) |
                              (clksource_ ? kCsrClksource : 0) | (countflag_ ? kCsrCountflag : 0);
  countflag_ = false;
  return value;
}

std::uint32_t SysTick::read_cvr(std::uint64_t cycle) {
  advance(cycle);
  return value_now(cycle);
}

void SysTick::write_csr(std::uint32_t value, std::uint64_t cycle) {
  advance(cycle);
  const std::uint32_t now = value_now(cycle);
  enabled_ = (value & kCsrEnable) != 0;
  tickint_ = (value & kCsrTickint) != 0;
  clksource_ = (value & kCsrClksource) != 0;
  anchor(cycle, now);
}

void SysTick::write_rvr(std::uint32_t value, std::uint64_t cycle) {
  advance(cycle);
  // Taken before reload_ changes: the running count continues, and the new value applies from the
  // next reload.
  const std::uint32_t now = value_now(cycle);
  reload_ = value & kMaxReload;
  anchor(cycle, now);
}

void SysTick::write_cvr(std::uint64_t cycle) {
  advance(cycle);
  countflag_ = false;
  // Reaching 0 by a write is no wrap, so nothing is pended.
  anchor(cycle, 0);
}

}  // namespace velmo::sim
