#pragma once
// The little of Thumb-2 decoding that coverage and the profile need: an instruction's size, and
// how it may move control (a conditional branch and its target, CBZ/CBNZ, a call, a write of PC,
// an IT block and how many instructions it makes conditional). Decoded from the instruction's
// halfwords as they stand in flash (ARMv7-M encodings T1 to T4 of B, BL, BLX, BX, CBZ, IT, POP,
// LDR, LDM).

#include <cstdint>

namespace velmo::sim::analysis {

enum class Flow : std::uint8_t {
  Plain,       // goes on in sequence
  CondBranch,  // B<cond> or CBZ/CBNZ: `target` when taken, in sequence when not
  Branch,      // B: always to `target`
  Call,        // BL (to `target`) or BLX register: returns to the next instruction
  WritesPc,    // BX, POP {..., PC}, LDR PC, LDM with PC, MOV PC: a return, or a jump
  It,          // IT: the next `it_count` instructions are conditional
};

struct ThumbInstruction {
  std::uint8_t size = 2;  // bytes
  Flow flow = Flow::Plain;
  std::uint8_t it_count = 0;  // for It: 1 to 4
  std::uint32_t target = 0;   // for CondBranch, Branch and BL
};

// `first` and `second` are the halfwords at `address` and `address + 2`.
ThumbInstruction decode_thumb(std::uint32_t address, std::uint16_t first, std::uint16_t second);

}  // namespace velmo::sim::analysis
