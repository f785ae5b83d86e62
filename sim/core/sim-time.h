#pragma once
#include <cstdint>

namespace velmo::sim {

// Simulated time in ticks of 1/72 µs, one period of the 72 MHz PLL clock. Every clock on the board
// (the 12 MHz oscillators, the core clock, the I2C and SSP bit rates) lasts a whole number of
// ticks, so time stays exact. The host clock is never read.
using Ticks = std::uint64_t;

inline constexpr Ticks kTicksPerSecond = 72'000'000;
inline constexpr Ticks kTicksPerMs = kTicksPerSecond / 1000;
inline constexpr Ticks kTicksPerUs = kTicksPerSecond / 1'000'000;

inline constexpr double to_ms(Ticks t) { return static_cast<double>(t) / kTicksPerMs; }

}  // namespace velmo::sim
