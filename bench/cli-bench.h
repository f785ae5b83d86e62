#pragma once
// velmo-sim --bench: the boots' speed against real time and against the engine's floor, a
// firmware asleep in WFI between timer interrupts (wfi-image.h), the cost of --coverage and
// --profile, and the debugger's history (history-bench.h), printed as a table. Host-clock
// figures, so here and not in a test.

#include "cli/options.h"

namespace velmo::sim::bench {

// Exit status: 0, or the exit status of a boot that did not end well.
int run_bench(const cli::CliOptions& o);

}  // namespace velmo::sim::bench
