/*
 * Classifies one Thumb instruction by how it moves control. The top five bits of the first
 * halfword give the size, then decode_16 or decode_32 matches bit patterns; what matches none
 * stays Plain. Targets count from address + 4, the value PC reads as in Thumb state.
 */
#include "analysis/thumb-decode.h"

namespace velmo::sim::analysis {
namespace {

// The bits above the field must be clear. With 9 bits, 0x1FE becomes 0xFE - 0x100, which wraps to
// -2, so adding it to pc goes backwards.
constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}

ThumbInstruction decode_16(std::uint32_t address, std::uint16_t h) {
  ThumbInstruction out;
  const std::uint32_t pc = address + 4;
  if ((h & 0xF000) == 0xD000 && ((h >> 8) & 0xF) < 0xE) {  // B<cond> T1
    out.flow = Flow::CondBranch;
    out.target = pc + sign_extend((h & 0xFFu) << 1, 9);
  } else if ((h & 0xF800) == 0xE000) {  // B T2
    out.flow = Flow::Branch;
    // 0xE7FE at 0x100 gives offset -4 from 0x104, a branch to itself.
    out.target = pc + sign_extend((h & 0x7FFu) << 1, 12);
  } else if ((h & 0xF500) == 0xB100) {  // CBZ / CBNZ
    out.flow = Flow::CondBranch;
    // The offset is not sign-extended: these branches only go forward, by 0 to 126 bytes.
    out.target = pc + ((((h >> 9) & 1u) << 6) | (((h >> 3) & 0x1Fu) << 1));
  } else if ((h & 0xFF00) == 0xBF00 && (h & 0xF) != 0) {  // IT (mask 0 is a hint)
    out.flow = Flow::It;
    const unsigned mask = h & 0xFu;
    // The lowest set bit ends the block: mask 0b1100 gives 2.
    out.it_count = (mask & 1u) ? 4 : (mask & 2u) ? 3 : (mask & 4u) ? 2 : 1;
  } else if ((h & 0xFF87) == 0x4780) {  // BLX register
    out.flow = Flow::Call;
  } else if ((h & 0xFF87) == 0x4700 || (h & 0xFF00) == 0xBD00 || (h & 0xFF87) == 0x4687) {
    out.flow = Flow::WritesPc;  // BX, POP with PC, MOV PC
  }
  return out;
}

ThumbInstruction decode_32(std::uint32_t address, std::uint16_t h1, std::uint16_t h2) {
  ThumbInstruction out;
  out.size = 4;
  const std::uint32_t pc = address + 4;
  if ((h1 & 0xF800) == 0xF000 && (h2 & 0x8000) != 0) {  // branches and miscellaneous control
    const std::uint32_t s = (h1 >> 10) & 1u;
    const std::uint32_t j1 = (h2 >> 13) & 1u;
    const std::uint32_t j2 = (h2 >> 11) & 1u;
    // Bit 13 is J1, so the mask skips it.
    const unsigned op = (h2 >> 12) & 0x5u;
    if (op == 0x5 || op == 0x1) {  // BL (T1) or B (T4)
      const std::uint32_t i1 = (~(j1 ^ s)) & 1u;
      const std::uint32_t i2 = (~(j2 ^ s)) & 1u;
      const std::uint32_t imm =
          (s << 24) | (i1 << 23) | (i2 << 22) | ((h1 & 0x3FFu) << 12) | ((h2 & 0x7FFu) << 1);
      out.flow = op == 0x5 ? Flow::Call : Flow::Branch;
      out.target = pc + sign_extend(imm, 25);
    } else if (op == 0x0 && ((h1 >> 6) & 0xF) < 0xE) {  // B<cond> T3
      // Unlike in BL, J1 and J2 enter uninverted, with J2 the higher.
      const std::uint32_t imm =
          (s << 20) | (j2 << 19) | (j1 << 18) | ((h1 & 0x3Fu) << 12) | ((h2 & 0x7FFu) << 1);
      out.flow = Flow::CondBranch;
      out.target = pc + sign_extend(imm, 21);
    }
  } else if ((h1 & 0xFF70) == 0xF850 && (h2 >> 12) == 0xF) {  // LDR PC (immediate, literal)
    out.flow = Flow::WritesPc;
  } else if ((h1 & 0xFFD0) == 0xE890 || (h1 & 0xFFD0) == 0xE910) {  // LDMIA / LDMDB
    // Bit 15 of the register list is PC.
    if ((h2 & 0x8000) != 0) out.flow = Flow::WritesPc;
  }
  return out;
}

}  // namespace

ThumbInstruction decode_thumb(std::uint32_t address, std::uint16_t first, std::uint16_t second) {
  const unsigned top = first >> 11;
  if (top == 0x1D || top == 0x1E || top == 0x1F) return decode_32(address, first, second);
  return decode_16(address, first);
}

}  // namespace velmo::sim::analysis
