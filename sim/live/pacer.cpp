/*
 * Works out how far the board should be from a pair of base points, one in ticks and one in wall
 * time. Changing speed or pause moves both, so the new setting applies only from then on.
 */
#include "live/pacer.h"

namespace velmo::sim::live {

void Pacer::set_speed(std::optional<double> factor, Ticks board_now, Clock::time_point wall_now) {
  speed_ = factor;
  rebase(board_now, wall_now);
}

void Pacer::set_paused(bool paused, Ticks board_now, Clock::time_point wall_now) {
  paused_ = paused;
  rebase(board_now, wall_now);
}

void Pacer::rebase(Ticks board_now, Clock::time_point wall_now) {
  board_base_ = board_now;
  wall_base_ = wall_now;
}

std::optional<Ticks> Pacer::target(Ticks board_now, Clock::time_point wall_now) {
  if (paused_) return board_now;
  if (!speed_) return std::nullopt;
  // Board time has gone back, so the old base no longer fits.
  if (board_now < board_base_) rebase(board_now, wall_now);
  const double wall = std::chrono::duration<double>(wall_now - wall_base_).count();
  const double ticks_per_wall_second = *speed_ * static_cast<double>(kTicksPerSecond);
  const auto due = board_base_ + static_cast<Ticks>(wall * ticks_per_wall_second);
  const double lag_seconds = std::chrono::duration<double>(kMaxLag).count();
  const auto max_lag = static_cast<Ticks>(lag_seconds * ticks_per_wall_second);
  // At speed 2 the 200 ms allow 0.4 simulated seconds. Setting the wall base 200 ms back makes the
  // next call continue from this same target.
  if (due > board_now + max_lag) {
    // Behind by more than the lag allowed: the time lost stays lost.
    rebase(board_now, wall_now - std::chrono::duration_cast<Clock::duration>(kMaxLag));
    return board_now + max_lag;
  }
  return due;
}

}  // namespace velmo::sim::live
