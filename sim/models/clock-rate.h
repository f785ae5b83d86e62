#pragma once
// A clock's frequency as a fraction, hz / divisor, so that a clock that is no whole number of
// hertz or of ticks (the watchdog oscillator's 0.5 MHz over 2 · (1 + DIVSEL) and then a divider)
// is still timed exactly: the ticks of n cycles are worked out from the fraction, never from a
// rounded period.

#include <cstdint>

#include "core/sim-time.h"

namespace velmo::sim {

struct ClockRate {
  std::uint64_t hz = 0;  // 0: no clock
  std::uint64_t divisor = 1;

  bool running() const { return hz != 0 && divisor != 0; }
  bool operator==(const ClockRate& o) const {
    // The same frequency however it is written: 12 MHz / 2 equals 6 MHz / 1.
    return static_cast<unsigned __int128>(hz) * o.divisor ==
           static_cast<unsigned __int128>(o.hz) * divisor;
  }
  // Ticks from the start of a cycle to the end of the `cycles`-th, rounded up to the tick that
  // edge falls in.
  Ticks ticks_for(std::uint64_t cycles) const {
    const unsigned __int128 scaled =
        static_cast<unsigned __int128>(cycles) * divisor * kTicksPerSecond;
    return static_cast<Ticks>((scaled + hz - 1) / hz);
  }
  // Whole cycles completed `ticks` after the start of one.
  std::uint64_t cycles_in(Ticks ticks) const {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * hz;
    return static_cast<std::uint64_t>(scaled /
                                      (static_cast<unsigned __int128>(divisor) * kTicksPerSecond));
  }
};

}  // namespace velmo::sim
