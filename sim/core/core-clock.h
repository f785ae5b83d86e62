#pragma once
// Core cycles to simulated time and back, across changes of the core clock. Each change starts
// a stretch at the cycle and the time it happened, so that time stays exact however often the
// firmware switches clocks (a cycle lasts a whole number of ticks, core/sim-time.h).

#include <algorithm>
#include <cstdint>

#include "core/sim-time.h"

namespace velmo::sim {

class CoreClock {
 public:
  CoreClock() = default;
  // Time zero at cycle zero, each cycle lasting `ticks` (0 taken as 1).
  explicit CoreClock(Ticks ticks) : ticks_per_cycle_(std::max<Ticks>(1, ticks)) {}

  Ticks time_at(std::uint64_t cycle) const {
    return base_ticks_ + (cycle - base_cycle_) * ticks_per_cycle_;
  }
  // The first cycle boundary at or after time `t`, counted from the current cycle `now`
  // (`now` itself when `t` has passed).
  std::uint64_t cycle_at(Ticks t, std::uint64_t now) const {
    const Ticks now_ticks = time_at(now);
    if (t <= now_ticks) return now;
    return now + (t - now_ticks + ticks_per_cycle_ - 1) / ticks_per_cycle_;
  }
  Ticks ticks_per_cycle() const { return ticks_per_cycle_; }
  // From cycle `now` on, a cycle lasts `ticks` as the clock setup gives it (0 taken as 1). True
  // when that is not the length in force, and a new stretch began.
  bool set_rate(std::uint64_t now, Ticks ticks) {
    if (ticks == ticks_per_cycle_) return false;
    base_ticks_ = time_at(now);
    base_cycle_ = now;
    ticks_per_cycle_ = ticks == 0 ? 1 : ticks;
    return true;
  }

 private:
  std::uint64_t base_cycle_ = 0;  // the cycle and the time at the last change
  Ticks base_ticks_ = 0;
  Ticks ticks_per_cycle_ = 1;
};

}  // namespace velmo::sim
