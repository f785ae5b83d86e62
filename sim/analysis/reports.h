#pragma once
// The outputs of a recorded run:
//   lcov tracefile: TN, and per source file SF, FN/FNDA/FNF/FNH, BRDA/BRF/BRH, DA/LF/LH.
//     Branch records: for a conditional branch (B<cond>, CBZ, CBNZ) branch 0 counts the times it
//     was taken and branch 1 the times it was not; for an instruction inside an IT block, branch
//     0 counts the times its condition held and branch 1 the times it failed; `-` where the
//     instruction never ran. The block number orders the conditional instructions of a line by
//     address. Line counts: how often control entered the line (see execution-recorder.h);
//     function counts: how often control entered the function's first instruction.
//     An image without line information gets one record whose SF is the image itself and whose
//     "line" numbers are the instructions' byte addresses (decimal): DA for every instruction
//     that ran, BRDA for the conditional ones that ran, no FN. lcov -a merges such files too.
//   callgrind profile: events Cycles and Instr at positions "instr line", each function's cost
//     lines by instruction (fi= where an inlined line comes from another file), then its calls
//     with their inclusive cost.
//   folded stacks: "root;caller;callee CYCLES", one line per distinct stack, sorted.

#include <filesystem>
#include <ostream>

#include "analysis/execution-recorder.h"

namespace velmo::sim::analysis {

void write_lcov(std::ostream& out, const ExecutionRecorder& record,
                const std::filesystem::path& image);
void write_callgrind(std::ostream& out, const ExecutionRecorder& record,
                     const std::filesystem::path& image);
void write_folded(std::ostream& out, const ExecutionRecorder& record);

}  // namespace velmo::sim::analysis
