// Built only by the layering test, and meant not to build: the Simulator hands out neither its
// board nor its machine, so a gdb source cannot change the board past the door. The build gives
// "has no member named 'board'" (and 'machine').
#include "gdb/gdb-session.h"

namespace velmo::sim::gdb {

void reach_past_the_door(Simulator& sim) {
  (void)sim.board();
  (void)sim.machine();
}

}  // namespace velmo::sim::gdb
