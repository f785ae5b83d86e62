// The 32-bit Thumb-2 encodings (ARMv7-M ARM §A5.3), for core/thumb-decoder.h.
#include <bit>

#include "core/thumb-encoding.h"

namespace velmo::sim::thumb_encoding {
namespace {

// ---- 32-bit encodings (§A5.3) ----

// Load/store multiple, dual, exclusive and table branch (§A5.3.5, §A5.3.8): 0xE800-0xE9FF.
ThumbInstruction memory_multiple32(std::uint16_t h1, std::uint16_t h2) {
  const auto rn = static_cast<std::uint8_t>(h1 & 0xF);
  const bool load = (h1 & 0x0010) != 0;
  const auto kind = [load](bool multiple) {
    if (multiple) return load ? InstructionClass::LoadMultiple : InstructionClass::StoreMultiple;
    return load ? InstructionClass::Load : InstructionClass::Store;
  };
  if ((h1 & 0xFE40) == 0xE800) {  // LDM, STM (and RFE/SRS, not on this core)
    const bool loads_pc = load && (h2 & 0x8000) != 0;
    ThumbInstruction d =
        make(timing::multiple(4, static_cast<unsigned>(std::popcount(h2 & 0xFFFFu)), loads_pc),
             kind(true));
    if ((h1 & 0xFFC0) == 0xE880 || (h1 & 0xFFC0) == 0xE900) {  // IA, DB
      d.access = single(load, 4, rn, load ? "LDM" : "STM");
      d.access.kind = AccessKind::Multiple;
      d.access.writeback = (h1 & 0x0020) != 0;
      if (loads_pc) d.flow = Flow::WritesPc;
    }
    return d;
  }
  if ((h1 & 0xFFF0) == 0xE8D0 && (h2 & 0xFFE0) == 0xF000) {  // TBB, TBH
    ThumbInstruction d = make(timing::always_branch(4, 4), InstructionClass::Branch);
    // The table's entry is loaded from Rn + Rm (PC, a table after the instruction, is no result).
    const unsigned rm = h2 & 0xFu;
    d.address_registers =
        static_cast<std::uint16_t>((rn < kPc ? 1u << rn : 0u) | (rm < kPc ? 1u << rm : 0u));
    return d;
  }
  if ((h1 & 0xFFE0) == 0xE840) {  // LDREX, STREX
    ThumbInstruction d = make(timing::plain(4, 2), kind(false));
    d.access = with_offset(single(load, 4, rn, load ? "LDREX" : "STREX"), 4 * (h2 & 0xFF));
    d.access.kind = AccessKind::Exclusive;
    return d;
  }
  if ((h1 & 0xFFF0) == 0xE8C0 || (h1 & 0xFFF0) == 0xE8D0) {
    // LDREXB, LDREXH (op3 4, 5 in hw2 bits 7-4), STREXB, STREXH; the others are undefined.
    ThumbInstruction d = make(timing::plain(4, 2), kind(false));
    const unsigned op3 = (h2 >> 4) & 0xF;
    if (op3 == 4 || op3 == 5) {
      static constexpr const char* kNames[2][2] = {{"STREXB", "STREXH"}, {"LDREXB", "LDREXH"}};
      d.access = single(load, op3 == 4 ? 1 : 2, rn, kNames[load ? 1 : 0][op3 - 4]);
      d.access.kind = AccessKind::Exclusive;
    }
    return d;
  }
  // LDRD, STRD (immediate): P in bit 8, U in bit 7, W in bit 5; the offset counts words.
  ThumbInstruction d = make(timing::plain(4, 3), kind(false));
  const auto offset = static_cast<std::int32_t>(4 * (h2 & 0xFF));
  d.access = with_offset(single(load, 4, rn, load ? "LDRD" : "STRD"),
                         (h1 & 0x0080) != 0 ? offset : -offset);
  d.access.kind = AccessKind::Dual;
  d.access.indexed = (h1 & 0x0100) != 0;
  d.access.writeback = (h1 & 0x0020) != 0;
  return d;
}

// Data processing with a modified immediate (§A5.3.1): AND, BIC, ORR, ORN, EOR, ADD, ADC, SBC,
// SUB, RSB and their compare and move forms.
ThumbInstruction modified_immediate(std::uint16_t h, std::uint16_t h2) {
  ThumbInstruction d = make(timing::plain(4, 1), InstructionClass::DataProcessing);
  const unsigned op = (h >> 5) & 0xFu;
  const bool sets = (h & 0x10) != 0;
  const unsigned rn = h & 0xFu;
  const unsigned rd = (h2 >> 8) & 0xFu;
  const bool logical = op <= 4;
  if (!logical && op != 8 && op != 0xA && op != 0xB && op != 0xD && op != 0xE) return d;
  if (rd == 15 && !sets) return d;
  if (rd == 15 && op != 0 && op != 4 && op != 8 && op != 0xD) return d;
  const bool moves = (op == 2 || op == 3) && rn == 15;  // MOV, MVN
  if (rn == 15 && !moves) return d;
  std::uint32_t reads = moves ? 0 : reg(rn);
  std::uint32_t writes = rd == 15 ? 0 : reg(rd);
  if (op == 0xA || op == 0xB) reads |= kC;
  if (sets) {
    // A logical operation's carry comes from a rotated constant (imm12<11:10> not 00), or stays
    // as it was.
    const bool rotated = (h & 0x0400) != 0 || (h2 & 0x4000) != 0;
    writes |= logical ? (kNz | (rotated ? kC : 0)) : kNzcv;
  }
  return uses(d, reads, writes);
}

// Data processing with a plain binary immediate (§A5.3.3): ADDW, SUBW, MOVW, MOVT, SBFX, UBFX,
// BFI (the others are left unknown).
ThumbInstruction plain_immediate(std::uint16_t h, std::uint16_t h2) {
  ThumbInstruction d = make(timing::plain(4, 1), InstructionClass::DataProcessing);
  const unsigned rn = h & 0xFu;
  const unsigned rd = (h2 >> 8) & 0xFu;
  const unsigned op = (h >> 4) & 0x1Fu;
  if (op == 0x04) d.step = step(StepKind::Constant);  // MOVW: a constant
  if (rd >= 13) return d;
  switch (op) {
    case 0x00:  // ADDW (ADR with PC)
    case 0x0A:  // SUBW
      return uses(d, rn == 15 ? 0 : reg(rn), reg(rd));
    case 0x04:  // MOVW
      return uses(d, 0, reg(rd));
    case 0x0C:  // MOVT keeps the low half
      return uses(d, reg(rd), reg(rd));
    case 0x14:  // SBFX
    case 0x1C:  // UBFX
      return rn == 15 ? d : uses(d, reg(rn), reg(rd));
    case 0x16:  // BFI
      return rn == 15 ? d : uses(d, reg(rn) | reg(rd), reg(rd));
    default:
      return d;
  }
}

// Branches and miscellaneous control (§A5.3.4): 0xF000-0xF7FF with hw2 bit 15 set.
ThumbInstruction branch_control(std::uint32_t address, std::uint16_t h1, std::uint16_t h2) {
  const std::uint32_t pc = address + 4;
  const std::uint32_t s = (h1 >> 10) & 1u;
  const std::uint32_t j1 = (h2 >> 13) & 1u;
  const std::uint32_t j2 = (h2 >> 11) & 1u;
  const unsigned op = (h2 >> 12) & 5u;
  if (op == 0) {
    const unsigned cond = (h1 >> 6) & 0xF;
    if (cond < 0xE) {  // B<cond>.W (T3)
      const std::uint32_t imm =
          (s << 20) | (j2 << 19) | (j1 << 18) | ((h1 & 0x3Fu) << 12) | ((h2 & 0x7FFu) << 1);
      return branch_to(timing::maybe_branch(4), Flow::CondBranch, pc + sign_extend(imm, 21),
                       condition_flags(cond));
    }
    // MSR, MRS, hints, barriers; ISB refills the pipeline.
    const bool isb = (h1 & 0xFFF0) == 0xF3B0 && ((h2 >> 4) & 0xF) == 6;
    ThumbInstruction d =
        make(isb ? timing::always_branch(4, 1) : timing::plain(4, 1), InstructionClass::Other);
    // MSR to PRIMASK, BASEPRI, BASEPRI_MAX or FAULTMASK (SYSm 16 to 19, ARMv7-M ARM B5.1.1).
    if ((h1 & 0xFFF0) == 0xF380 && (h2 & 0xFF) >= 16 && (h2 & 0xFF) <= 19) {
      d.timing.usage = usage_class::kMasks;
    }
    if (h1 == 0xF3AF && h2 == 0x8004) d.timing.usage = usage_class::kEvent;  // SEV.W
    return d;
  }
  if (op == 4) return make(timing::plain(4, 1), InstructionClass::Other);  // BLX (immediate)
  // B.W (T4) or BL
  const std::uint32_t i1 = (~(j1 ^ s)) & 1u;
  const std::uint32_t i2 = (~(j2 ^ s)) & 1u;
  const std::uint32_t imm =
      (s << 24) | (i1 << 23) | (i2 << 22) | ((h1 & 0x3FFu) << 12) | ((h2 & 0x7FFu) << 1);
  const std::uint32_t target = pc + sign_extend(imm, 25);
  if (op == 1) return branch_to(timing::always_branch(4, 1), Flow::Branch, target, 0);
  ThumbInstruction d = make(timing::call(4), InstructionClass::Branch);
  d.flow = Flow::Call;
  d.target = target;
  return d;
}

// The access of a single load or store (§A5.3.7 to §A5.3.10): 12-bit immediate, 8-bit immediate
// with P, U and W, register shifted by 0-3, or a literal. Size by bits 6-5 of hw1.
MemoryAccess single_access32(std::uint16_t h1, std::uint16_t h2) {
  static constexpr const char* kNames[2][2][3] = {
      {{"STRB", "STRH", "STR"}, {"", "", ""}}, {{"LDRB", "LDRH", "LDR"}, {"LDRSB", "LDRSH", ""}}};
  const bool load = (h1 & 0x0010) != 0;
  const unsigned size_bits = (h1 >> 5) & 3u;
  const bool is_signed = (h1 & 0x0100) != 0;
  if (size_bits == 3 || (is_signed && (!load || size_bits == 2))) return {};
  const auto rn = static_cast<std::uint8_t>(h1 & 0xF);
  MemoryAccess a = single(load, static_cast<std::uint8_t>(1u << size_bits), rn,
                          kNames[load ? 1 : 0][is_signed ? 1 : 0][size_bits]);
  if ((h1 & 0x0080) != 0) return with_offset(a, h2 & 0xFFF);  // 12-bit immediate
  if (rn == kPc) {                                            // literal, U clear
    return with_offset(a, -static_cast<std::int32_t>(h2 & 0xFFF));
  }
  if ((h2 & 0x0800) != 0) {  // 1PUW imm8
    const auto imm8 = static_cast<std::int32_t>(h2 & 0xFF);
    a = with_offset(a, (h2 & 0x0200) != 0 ? imm8 : -imm8);
    a.indexed = (h2 & 0x0400) != 0;
    a.writeback = (h2 & 0x0100) != 0;
    return a;
  }
  if ((h2 & 0x0FC0) == 0) {
    return with_index(a, static_cast<std::uint8_t>(h2 & 0xF),
                      static_cast<std::uint8_t>((h2 >> 4) & 3));
  }
  return {};
}

// Single loads and stores (§A5.3.7 to §A5.3.10): 0xF800-0xF9FF.
ThumbInstruction memory_single32(std::uint16_t h1, std::uint16_t h2) {
  const auto rn = static_cast<std::uint8_t>(h1 & 0xF);
  const auto rt = static_cast<std::uint8_t>(h2 >> 12);
  const bool load = (h1 & 0x0010) != 0;
  const bool imm12 = (h1 & 0x0080) != 0;
  const MemoryAccess a = single_access32(h1, h2);
  ThumbInstruction d = make(timing::plain(4, 1), InstructionClass::Other);
  if (!load && (h1 & 0x0100) == 0) {
    const bool register_offset = !imm12 && (h2 & 0x0FC0) == 0;
    d = make(timing::store(4, register_offset, rn,
                           register_offset ? static_cast<std::uint8_t>(h2 & 0xF) : kNoRegister),
             InstructionClass::Store);
    if (imm12 && rn != kPc && a.kind != AccessKind::None) {
      uses(d, reg(rn) | reg(rt), 0);  // STR.W, STRB.W, STRH.W with a 12-bit offset
    }
    if ((h1 & 0xFFF0) == 0xF8C0 && rn != kPc && rt != kPc) d.step = step(StepKind::Store);
  } else if (load && rt == kPc && ((h1 >> 5) & 3) != 2) {
    d = make(timing::plain(4, 1), InstructionClass::Hint);  // PLD, PLI
    return d;
  } else if (load) {
    const bool register_offset = rn != kPc && !imm12 && (h2 & 0x0FC0) == 0;
    d = make(timing::load(4, rt, rn,
                          register_offset ? static_cast<std::uint8_t>(h2 & 0xF) : kNoRegister),
             InstructionClass::Load);
    const unsigned load12 = h1 & 0xFFF0u;  // LDR, LDRB, LDRH, LDRSB, LDRSH with imm12 or literal
    if ((load12 == 0xF8D0 || load12 == 0xF890 || load12 == 0xF8B0 || load12 == 0xF990 ||
         load12 == 0xF9B0) &&
        rt < 13) {
      uses(d, rn == kPc ? 0 : reg(rn), reg(rt));
    }
    if (rt == kPc && a.kind != AccessKind::None && a.size == 4) d.flow = Flow::WritesPc;
    if (load12 == 0xF8D0) {  // LDR.W with a 12-bit offset, or a literal (a constant)
      if (rn == kPc) {
        d.step = step(StepKind::Constant);
      } else if (rt != kPc) {
        d.step = step(StepKind::Load, rn, kNoRegister, h2 & 0xFFFu);
      }
    }
  }
  d.access = a;
  if (a.kind != AccessKind::None && a.size >= 2) d.timing.usage = usage_class::kUnaligned;
  return d;
}

// Multiply, long multiply and divide (§A5.3.16, §A5.3.17): 0xFB00-0xFBFF.
ThumbInstruction multiply32(std::uint16_t h1, std::uint16_t h2) {
  const unsigned op1 = (h1 >> 4) & 7;
  if ((h1 & 0xFF80) == 0xFB00) {
    const bool mul = op1 == 0 && ((h2 >> 4) & 3) == 0 && (h2 >> 12) == 15;
    return make(timing::plain(4, mul ? 1 : 2), InstructionClass::Multiply);  // MUL; MLA, MLS
  }
  if (op1 == 1 || op1 == 3) {  // SDIV, UDIV
    ThumbInstruction d = make(timing::plain(4, kDivide), InstructionClass::Divide);
    d.timing.usage = usage_class::kDivide;
    if ((h2 & 0xF0F0) == 0xF0F0) d.divisor = static_cast<std::uint8_t>(h2 & 0xF);
    d.access.name = op1 == 3 ? "UDIV" : "SDIV";
    return d;
  }
  return make(timing::plain(4, op1 == 0 || op1 == 2 ? 4 : 5),  // SMULL, UMULL; SMLAL, UMLAL
              InstructionClass::Multiply);
}

}  // namespace

ThumbInstruction decode32(std::uint32_t address, std::uint16_t h1, std::uint16_t h2) {
  if ((h1 & 0xFE00) == 0xE800) {
    ThumbInstruction d = memory_multiple32(h1, h2);
    d.timing.usage = usage_class::kAlways;
    return d;
  }
  if ((h1 & 0xF800) == 0xE800) {  // data processing (shifted register), coprocessor
    return make(timing::plain(4, 1), (h1 & 0xFE00) == 0xEA00 ? InstructionClass::DataProcessing
                                                             : InstructionClass::Other);
  }
  if ((h1 & 0xF800) == 0xF000) {
    if ((h2 & 0x8000) != 0) return branch_control(address, h1, h2);
    return (h1 & 0x0200) == 0 ? modified_immediate(h1, h2) : plain_immediate(h1, h2);
  }
  if ((h1 & 0xFE00) == 0xF800) return memory_single32(h1, h2);
  if ((h1 & 0xFF00) == 0xFA00) return make(timing::plain(4, 1), InstructionClass::DataProcessing);
  if ((h1 & 0xFF00) == 0xFB00) return multiply32(h1, h2);
  return make(timing::plain(4, 1), InstructionClass::Other);  // coprocessor
}

}  // namespace velmo::sim::thumb_encoding
