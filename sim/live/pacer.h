#pragma once
// Simulated time against the wall clock: how far the board should have come by now at the set
// speed. A board that falls behind by more than kMaxLag of wall time is not made to catch up in
// a burst: the pacer lets the lost time go and goes on from where the board is.

#include <chrono>
#include <optional>

#include "core/sim-time.h"

namespace velmo::sim::live {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMaxLag{200};

  // factor × real time; empty: as fast as the host goes (target() then has no bound).
  void set_speed(std::optional<double> factor, Ticks board_now, Clock::time_point wall_now);
  std::optional<double> speed() const { return speed_; }
  void set_paused(bool paused, Ticks board_now, Clock::time_point wall_now);
  bool paused() const { return paused_; }
  // The board's time restarts (a reset, a new image).
  void rebase(Ticks board_now, Clock::time_point wall_now);

  // The simulated time the board should reach by `wall_now`; nullopt when the speed is "max".
  // While paused: board_now.
  std::optional<Ticks> target(Ticks board_now, Clock::time_point wall_now);

 private:
  std::optional<double> speed_ = 1.0;
  bool paused_ = false;
  Ticks board_base_ = 0;
  Clock::time_point wall_base_{};
};

}  // namespace velmo::sim::live
