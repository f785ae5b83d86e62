#pragma once
// Tells from a loop's instructions that its pass, given the same loaded values, always ends in
// the same state: then one clean pass of a busy wait shows what every later one does, and the
// run loop need not run a second pass and compare the registers after it.
//
// The pass must be straight-line code from the loop's head to the branch back to it, made only
// of loads, register arithmetic, compares and the branch (no store, no stack, no IT block, no
// write of PC before the branch), and every register or flag that it reads before writing it
// must be one that it never writes. Its end state is then a function of registers that do not
// change and of the values it loads; those cannot change while no access with an effect, no
// event and no exception comes between passes, which the busy-wait detector checks.

#include <cstdint>
#include <span>

namespace velmo::sim {

// `code` holds the bytes from address `base` on; the loop's head is at `head` and its last
// instruction, the branch back, at `branch`; the pass ran `instructions` instructions.
bool pass_repeats_itself(std::span<const std::uint8_t> code, std::uint32_t base, std::uint32_t head,
                         std::uint32_t branch, std::uint64_t instructions);

}  // namespace velmo::sim
