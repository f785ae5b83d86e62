#include "core/pass-proof.h"

namespace velmo::sim {
namespace {

// Registers and flags as bits of a set: R0-R15, then N, Z, C and V.
constexpr std::uint32_t reg(unsigned r) { return 1u << (r & 15u); }
constexpr std::uint32_t kPc = 1u << 15;
constexpr std::uint32_t kN = 1u << 16;
constexpr std::uint32_t kZ = 1u << 17;
constexpr std::uint32_t kC = 1u << 18;
constexpr std::uint32_t kV = 1u << 19;
constexpr std::uint32_t kNz = kN | kZ;
constexpr std::uint32_t kNzcv = kN | kZ | kC | kV;

// What one instruction reads and writes. Not `known`: outside the kinds a proof takes.
struct Effect {
  bool known = false;
  bool branch = false;  // may transfer control (only the pass's last instruction may)
  unsigned size = 2;
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

Effect effect(std::uint32_t reads, std::uint32_t writes, unsigned size = 2) {
  return {true, false, size, reads, writes};
}

// The flags a condition code looks at.
std::uint32_t condition_flags(unsigned cond) {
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

Effect branch(std::uint32_t reads, unsigned size) {
  Effect e = effect(reads, 0, size);
  e.branch = true;
  return e;
}

// 16-bit register data processing (0x4000-0x43FF); shifts by a register are left out, since
// whether they write C depends on the shift amount.
Effect data_processing16(std::uint16_t h) {
  const unsigned rdn = h & 7u;
  const unsigned rm = (h >> 3) & 7u;
  switch ((h >> 6) & 0xFu) {
    case 0x0:  // ANDS
    case 0x1:  // EORS
    case 0xC:  // ORRS
    case 0xD:  // MULS
    case 0xE:  // BICS
      return effect(reg(rdn) | reg(rm), reg(rdn) | kNz);
    case 0x5:  // ADCS
    case 0x6:  // SBCS
      return effect(reg(rdn) | reg(rm) | kC, reg(rdn) | kNzcv);
    case 0x8:  // TST
      return effect(reg(rdn) | reg(rm), kNz);
    case 0x9:  // RSBS Rd, Rm, #0
      return effect(reg(rm), reg(rdn) | kNzcv);
    case 0xA:  // CMP
    case 0xB:  // CMN
      return effect(reg(rdn) | reg(rm), kNzcv);
    case 0xF:  // MVNS
      return effect(reg(rm), reg(rdn) | kNz);
    default:
      return {};
  }
}

// 0x4400-0x47FF: ADD, CMP and MOV of high registers (not with PC), no BX or BLX.
Effect high_registers(std::uint16_t h) {
  const unsigned rdn = (h & 7u) | ((h >> 4) & 8u);
  const unsigned rm = (h >> 3) & 15u;
  if (rdn == 15 || rm == 15) return {};
  switch ((h >> 8) & 3u) {
    case 0:
      return effect(reg(rdn) | reg(rm), reg(rdn));  // ADD
    case 1:
      return effect(reg(rdn) | reg(rm), kNzcv);  // CMP
    case 2:
      return effect(reg(rm), reg(rdn));  // MOV
    default:
      return {};  // BX, BLX
  }
}

Effect decode16(std::uint16_t h) {
  const unsigned low = h & 7u;
  const unsigned mid = (h >> 3) & 7u;
  const unsigned high = (h >> 8) & 7u;
  if (h < 0x1800) {  // LSLS, LSRS, ASRS by an immediate
    const bool lsl_zero = h < 0x0800 && ((h >> 6) & 31u) == 0;
    return effect(reg(mid), reg(low) | kNz | (lsl_zero ? 0 : kC));
  }
  if (h < 0x2000) {  // ADDS, SUBS: register or 3-bit immediate
    const std::uint32_t rm = (h & 0x0400) != 0 ? 0 : reg((h >> 6) & 7u);
    return effect(reg(mid) | rm, reg(low) | kNzcv);
  }
  if (h < 0x2800) return effect(0, reg(high) | kNz);            // MOVS #imm
  if (h < 0x3000) return effect(reg(high), kNzcv);              // CMP #imm
  if (h < 0x4000) return effect(reg(high), reg(high) | kNzcv);  // ADDS, SUBS #imm
  if (h < 0x4400) return data_processing16(h);                  //
  if (h < 0x4800) return high_registers(h);                     //
  if (h < 0x5000) return effect(0, reg(high));                  // LDR literal
  if (h < 0x6000) {                                             // register offset
    if (((h >> 9) & 7u) < 3) return {};                         // a store
    return effect(reg(mid) | reg((h >> 6) & 7u), reg(low));     // a load
  }
  if (h < 0x9000) {                     // immediate offset
    if ((h & 0x0800) == 0) return {};   // a store
    return effect(reg(mid), reg(low));  // LDR, LDRB, LDRH
  }
  if (h < 0xA000) {                     // SP relative
    if ((h & 0x0800) == 0) return {};   // a store
    return effect(reg(13), reg(high));  // LDR Rt, [SP, #]
  }
  if (h < 0xA800) return effect(0, reg(high));                        // ADR
  if (h < 0xB000) return effect(reg(13), reg(high));                  // ADD Rd, SP, #
  if ((h & 0xFF00) == 0xB200) return effect(reg(mid), reg(low));      // SXTH ... UXTB
  if ((h & 0xF500) == 0xB100) return branch(reg(low), 2);             // CBZ, CBNZ
  if (h == 0xBF00) return effect(0, 0);                               // NOP
  if ((h & 0xF000) == 0xD000) {                                       //
    const unsigned cond = (h >> 8) & 0xFu;                            //
    return cond < 0xE ? branch(condition_flags(cond), 2) : Effect{};  // B<cond>, not UDF/SVC
  }
  if ((h & 0xF800) == 0xE000) return branch(0, 2);  // B
  return {};
}

// 32-bit data processing with a modified immediate (AND, BIC, ORR, ORN, EOR, ADD, ADC, SBC,
// SUB, RSB and their compare and move forms).
Effect modified_immediate(std::uint16_t h, std::uint16_t h2) {
  const unsigned op = (h >> 5) & 0xFu;
  const bool sets = (h & 0x10) != 0;
  const unsigned rn = h & 0xFu;
  const unsigned rd = (h2 >> 8) & 0xFu;
  const bool logical = op <= 4;
  if (!logical && op != 8 && op != 0xA && op != 0xB && op != 0xD && op != 0xE) return {};
  if (rd == 15 && !sets) return {};
  if (rd == 15 && op != 0 && op != 4 && op != 8 && op != 0xD) return {};
  const bool moves = (op == 2 || op == 3) && rn == 15;  // MOV, MVN
  if (rn == 15 && !moves) return {};
  std::uint32_t reads = moves ? 0 : reg(rn);
  std::uint32_t writes = rd == 15 ? 0 : reg(rd);
  if (op == 0xA || op == 0xB) reads |= kC;
  if (sets) {
    // A logical operation's carry comes from a rotated constant (imm12<11:10> not 00), or stays
    // as it was.
    const bool rotated = (h & 0x0400) != 0 || (h2 & 0x4000) != 0;
    writes |= logical ? (kNz | (rotated ? kC : 0)) : kNzcv;
  }
  return effect(reads, writes, 4);
}

// 32-bit plain binary immediate: ADDW, SUBW, MOVW, MOVT, SBFX, UBFX, BFI.
Effect plain_immediate(std::uint16_t h, std::uint16_t h2) {
  const unsigned rn = h & 0xFu;
  const unsigned rd = (h2 >> 8) & 0xFu;
  if (rd >= 13) return {};
  switch ((h >> 4) & 0x1Fu) {
    case 0x00:  // ADDW (ADR with PC)
    case 0x0A:  // SUBW
      return effect(rn == 15 ? 0 : reg(rn), reg(rd), 4);
    case 0x04:  // MOVW
      return effect(0, reg(rd), 4);
    case 0x0C:  // MOVT keeps the low half
      return effect(reg(rd), reg(rd), 4);
    case 0x14:  // SBFX
    case 0x1C:  // UBFX
      return rn == 15 ? Effect{} : effect(reg(rn), reg(rd), 4);
    case 0x16:  // BFI
      return rn == 15 ? Effect{} : effect(reg(rn) | reg(rd), reg(rd), 4);
    default:
      return {};
  }
}

Effect decode32(std::uint16_t h, std::uint16_t h2) {
  if ((h & 0xFA00) == 0xF000 && (h2 & 0x8000) == 0) return modified_immediate(h, h2);
  if ((h & 0xFA00) == 0xF200 && (h2 & 0x8000) == 0) return plain_immediate(h, h2);
  // LDR, LDRB, LDRH, LDRSB, LDRSH with a 12-bit offset (or a literal with Rn = PC).
  const unsigned load12 = h & 0xFFF0u;
  if (load12 == 0xF8D0 || load12 == 0xF890 || load12 == 0xF8B0 || load12 == 0xF990 ||
      load12 == 0xF9B0) {
    const unsigned rn = h & 0xFu;
    const unsigned rt = h2 >> 12;
    if (rt >= 13) return {};
    return effect(rn == 15 ? 0 : reg(rn), reg(rt), 4);
  }
  if ((h & 0xF800) == 0xF000 && (h2 & 0xD000) == 0x8000) {  // B<cond>.W
    const unsigned cond = (h >> 6) & 0xFu;
    return cond < 0xE ? branch(condition_flags(cond), 4) : Effect{};
  }
  if ((h & 0xF800) == 0xF000 && (h2 & 0xD000) == 0x9000) return branch(0, 4);  // B.W
  return {};
}

// Stores that write no register: T16 STR/STRH/STRB with an immediate or register offset, STR to
// SP, and STR.W/STRB.W/STRH.W with a 12-bit offset.
bool plain_store(std::uint16_t h) {
  if ((h & 0xF000) == 0x5000) return ((h >> 9) & 7u) < 3;
  if ((h & 0xF000) == 0x6000 || (h & 0xF000) == 0x7000 || (h & 0xF000) == 0x8000 ||
      (h & 0xF000) == 0x9000) {
    return (h & 0x0800) == 0;
  }
  const unsigned store12 = h & 0xFFF0u;
  return (store12 == 0xF8C0 || store12 == 0xF880 || store12 == 0xF8A0) && (h & 0xFu) != 15;
}

}  // namespace

std::optional<std::uint32_t> registers_written(std::uint16_t hw1, std::uint16_t hw2) {
  if (plain_store(hw1)) return 0u;
  const Effect e = (hw1 >> 11) >= 0x1D ? decode32(hw1, hw2) : decode16(hw1);
  if (!e.known) return std::nullopt;
  return (e.writes & 0xFFFFu) | ((e.writes & kNzcv) != 0 ? kFlagsWritten : 0u);
}

bool pass_repeats_itself(std::span<const std::uint8_t> code, std::uint32_t base, std::uint32_t head,
                         std::uint32_t branch, std::uint64_t instructions) {
  if (head < base || branch < head) return false;
  const auto half = [&](std::uint32_t address) -> int {
    const std::uint64_t at = std::uint64_t{address} - base;
    if (at + 1 >= code.size()) return -1;
    return code[at] | code[at + 1] << 8;
  };
  std::uint32_t written = 0;
  std::uint32_t inputs = 0;  // read before the pass writes them
  std::uint64_t count = 0;
  for (std::uint32_t at = head;;) {
    const int first = half(at);
    if (first < 0) return false;
    const auto h = static_cast<std::uint16_t>(first);
    Effect e;
    if ((h >> 11) >= 0x1D) {
      const int second = half(at + 2);
      if (second < 0) return false;
      e = decode32(h, static_cast<std::uint16_t>(second));
    } else {
      e = decode16(h);
    }
    if (!e.known || ((e.reads | e.writes) & kPc) != 0) return false;
    inputs |= e.reads & ~written;
    written |= e.writes;
    ++count;
    if (at == branch) {
      // The pass ends on the branch back, having run every instruction on the way once.
      return e.branch && count == instructions && (inputs & written) == 0;
    }
    if (e.branch) return false;  // a branch inside the pass: its path may change
    at += e.size;
    if (at > branch) return false;
  }
}

}  // namespace velmo::sim
