#pragma once
// Why a run of the board stopped, and where: one cause for every layer that runs it (the core's
// run loop, the simulator's runs and boots, the debugger, the live board), with its detail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/sim-time.h"
#include "core/watchpoint.h"

namespace velmo::sim {

enum class StopCause : std::uint8_t {
  Time,        // the requested time was reached
  Breakpoint,  // the next instruction is at a breakpoint
  Watchpoint,  // the last instruction made an access that a watchpoint covers
  Steps,       // the requested number of instructions has run
  Idle,        // thread mode at a branch to itself, or asleep with nothing to wake it
  ErrorCode,   // the LED has blinked an error code as often as asked
  Halted,      // a halt was requested
  Fault,       // an exception without a handler, a fetch or access outside the memory map
  Lockup,      // the core locked up (a fault it cannot take)
  Stuck,       // a busy wait, or a sleep in a handler, that nothing pending can end
  Strict,      // a violation with strict checking
  NotStarted,  // the boot ROM refused the image at the last reset, or the board cannot go on
  WallLimit,   // the run took more host time than it may
  LogFull,     // the bus log reached its limit
  Check,       // the run's own periodic check asked to stop
  TimedOut,    // a boot's time cap elapsed without idle or an error code
};

// "breakpoint", "watchpoint", ...: the words a debugger and the live board show for a stop.
std::string_view describe(StopCause cause);

struct Stop {
  StopCause cause = StopCause::Time;
  std::uint32_t pc = 0;            // where the core stands
  Ticks time = 0;                  // simulated time since the reset
  std::uint64_t instructions = 0;  // completed since the reset
  std::optional<WatchHit> watch;   // for Watchpoint
  std::string message;  // what happened, for Fault, Lockup, Stuck, Strict, NotStarted and the
                        // limits
};

}  // namespace velmo::sim
