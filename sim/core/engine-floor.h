#pragma once
// What the engine itself costs on this host, with callbacks that do nothing: per instruction
// told to the run loop and per access that goes to a callback (a device register or SRAM).
// With a boot's counts of both it gives the fastest that boot could run with these hooks,
// whatever the models and the run loop do.

#include <cstdint>

namespace velmo::sim {

struct EngineCosts {
  double ns_per_instruction = 0;  // the instruction hook
  double ns_per_access = 0;       // a callback access, beyond an instruction
};

// Runs two loops of `passes` passes on a bare engine: one with two callback loads a pass, one
// with none, and takes the costs from their times (the faster of `rounds` runs each).
EngineCosts measure_engine_costs(std::uint32_t passes = 1'000'000, int rounds = 3);

}  // namespace velmo::sim
