/*
 * Gives each stop cause its fixed wording. The views refer to string literals, so a caller may
 * keep them for as long as it likes.
 */
#include "core/stop.h"

namespace velmo::sim {

std::string_view describe(StopCause cause) {
  switch (cause) {
    case StopCause::Time:
      return "time reached";
    case StopCause::Breakpoint:
      return "breakpoint";
    case StopCause::Watchpoint:
      return "watchpoint";
    case StopCause::Steps:
      return "steps done";
    case StopCause::Idle:
      return "idle";
    case StopCause::ErrorCode:
      return "error code";
    case StopCause::Halted:
      return "halted";
    case StopCause::Fault:
      return "fault";
    case StopCause::Lockup:
      return "lock-up";
    case StopCause::Stuck:
      return "stuck";
    case StopCause::Strict:
      return "strict violation";
    case StopCause::NotStarted:
      return "not started";
    case StopCause::WallLimit:
      return "wall limit";
    case StopCause::LogFull:
      return "bus log full";
    case StopCause::Check:
      return "check";
    case StopCause::TimedOut:
      return "timed out";
  }
  // Reached only by a value that is no enumerator, such as one cast from an integer, since each
  // listed case returns.
  return "?";
}

}  // namespace velmo::sim
