#pragma once
// The board's models and the core behind a Simulator, for tests that preload or look at a part
// directly (a model's registers, the core's snapshot state). Nothing in the simulator's own
// layers includes this header: they reach the board through the Door and the facade's reads.

#include "board/board.h"
#include "core/machine.h"
#include "simulator/simulator.h"

namespace velmo::sim {

struct SimulatorInternals {
  static Board& board(Simulator& sim) { return *sim.board_; }
  static const Board& board(const Simulator& sim) { return *sim.board_; }
  static Machine& machine(Simulator& sim) { return *sim.machine_; }
  static const Machine& machine(const Simulator& sim) { return *sim.machine_; }
};

inline Board& board_of(Simulator& sim) { return SimulatorInternals::board(sim); }
inline const Board& board_of(const Simulator& sim) { return SimulatorInternals::board(sim); }
inline Machine& machine_of(Simulator& sim) { return SimulatorInternals::machine(sim); }
inline const Machine& machine_of(const Simulator& sim) { return SimulatorInternals::machine(sim); }

}  // namespace velmo::sim
