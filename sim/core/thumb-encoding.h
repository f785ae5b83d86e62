#pragma once
// What the decoder's two halves (core/thumb-decoder.cpp: the 16-bit encodings; and
// core/thumb-decoder-wide.cpp: the 32-bit ones) share: the builders of a decoded instruction.
// Not for other users: they take the decoded form from core/thumb-decoder.h.

#include <cstdint>

#include "core/thumb-decoder.h"

namespace velmo::sim::thumb_encoding {

namespace rb = register_bit;
using rb::kC;
using rb::kNz;
using rb::kNzcv;
using rb::kV;
constexpr std::uint32_t reg(unsigned r) { return rb::of(r); }
inline constexpr std::uint8_t kPc = 15;
inline constexpr std::uint8_t kSp = 13;
inline constexpr std::uint32_t kN = rb::kN;
inline constexpr std::uint32_t kZ = rb::kZ;

constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}

// The flags a condition code looks at (§A7.3, Table A7-1).
inline std::uint32_t condition_flags(unsigned cond) {
  switch (cond >> 1) {
    case 0:
      return kZ;  // EQ, NE
    case 1:
      return kC;  // CS, CC
    case 2:
      return kN;  // MI, PL
    case 3:
      return kV;  // VS, VC
    case 4:
      return kC | kZ;  // HI, LS
    case 5:
      return kN | kV;  // GE, LT
    case 6:
      return kN | kZ | kV;  // GT, LE
    default:
      return 0;  // AL
  }
}

inline ThumbInstruction make(InstructionTiming t, InstructionClass kind) {
  ThumbInstruction d;
  d.timing = t;
  d.kind = kind;
  return d;
}
inline ThumbInstruction& uses(ThumbInstruction& d, std::uint32_t reads, std::uint32_t writes) {
  d.registers = {true, reads, writes};
  return d;
}
// A data-processing instruction's result goes to `rd` (none for PC: that is a branch).
inline ThumbInstruction& result(ThumbInstruction& d, unsigned rd) {
  d.data_result = rd < kPc ? static_cast<std::uint8_t>(rd) : kNoRegister;
  return d;
}
inline Step step(StepKind kind, std::uint8_t a = 0, std::uint8_t b = kNoRegister,
                 std::uint32_t imm = 0) {
  return {kind, a, b, imm};
}
inline MemoryAccess single(bool load, std::uint8_t size, std::uint8_t base, const char* name) {
  MemoryAccess a;
  a.kind = AccessKind::Single;
  a.load = load;
  a.size = size;
  a.base = base;
  a.name = name;
  return a;
}
inline MemoryAccess with_offset(MemoryAccess a, std::int32_t offset) {
  a.offset = offset;
  return a;
}
inline MemoryAccess with_index(MemoryAccess a, std::uint8_t index, std::uint8_t shift = 0) {
  a.index = index;
  a.shift = shift;
  return a;
}
inline ThumbInstruction branch_to(InstructionTiming t, Flow flow, std::uint32_t target,
                                  std::uint32_t reads) {
  ThumbInstruction d = make(t, InstructionClass::Branch);
  d.flow = flow;
  d.target = target;
  uses(d, reads, 0);
  d.step = step(StepKind::Constant);
  return d;
}

ThumbInstruction decode16(std::uint32_t address, std::uint16_t h);
ThumbInstruction decode32(std::uint32_t address, std::uint16_t h1, std::uint16_t h2);

}  // namespace velmo::sim::thumb_encoding
