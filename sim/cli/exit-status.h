#pragma once
// velmo-sim's exit status, and the options a command-line run hands the simulator. Shared by the
// command line and by the bench it runs (--bench), which report boots the same way.

#include "cli/options.h"
#include "core/stop.h"
#include "simulator/simulator.h"

namespace velmo::sim::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFault = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRefused = 3;
inline constexpr int kExitStrict = 4;

// The exit status of a boot that ended with `end`.
int exit_status(StopCause end);

SimulatorOptions simulator_options(const CliOptions& o);

}  // namespace velmo::sim::cli
