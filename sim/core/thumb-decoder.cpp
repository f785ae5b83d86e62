#include "core/thumb-decoder.h"

#include <bit>

namespace velmo::sim {
namespace {

namespace rb = register_bit;
using rb::kC;
using rb::kNz;
using rb::kNzcv;
using rb::kV;
constexpr std::uint32_t reg(unsigned r) { return rb::of(r); }
constexpr std::uint8_t kPc = 15;
constexpr std::uint8_t kSp = 13;
constexpr std::uint32_t kN = rb::kN;
constexpr std::uint32_t kZ = rb::kZ;

constexpr std::uint32_t sign_extend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return (value ^ sign) - sign;
}

// The flags a condition code looks at (§A7.3, Table A7-1).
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

ThumbInstruction make(InstructionTiming t, InstructionClass kind) {
  ThumbInstruction d;
  d.timing = t;
  d.kind = kind;
  return d;
}
ThumbInstruction& uses(ThumbInstruction& d, std::uint32_t reads, std::uint32_t writes) {
  d.registers = {true, reads, writes};
  return d;
}
Step step(StepKind kind, std::uint8_t a = 0, std::uint8_t b = kNoRegister, std::uint32_t imm = 0) {
  return {kind, a, b, imm};
}
MemoryAccess single(bool load, std::uint8_t size, std::uint8_t base, const char* name) {
  MemoryAccess a;
  a.kind = AccessKind::Single;
  a.load = load;
  a.size = size;
  a.base = base;
  a.name = name;
  return a;
}
MemoryAccess with_offset(MemoryAccess a, std::int32_t offset) {
  a.offset = offset;
  return a;
}
MemoryAccess with_index(MemoryAccess a, std::uint8_t index, std::uint8_t shift = 0) {
  a.index = index;
  a.shift = shift;
  return a;
}
ThumbInstruction branch_to(InstructionTiming t, Flow flow, std::uint32_t target,
                           std::uint32_t reads) {
  ThumbInstruction d = make(t, InstructionClass::Branch);
  d.flow = flow;
  d.target = target;
  uses(d, reads, 0);
  d.step = step(StepKind::Constant);
  return d;
}

// ---- 16-bit encodings (§A5.2) ----

// Shift (immediate), add, subtract, move and compare (§A5.2.1): 0x0000-0x3FFF.
ThumbInstruction shift_add_move_compare(std::uint16_t h) {
  const auto r3 = [h](int shift) { return static_cast<std::uint8_t>((h >> shift) & 7); };
  ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
  if (h < 0x1800) {  // LSLS, LSRS, ASRS by an immediate; LSLS #0 is MOVS Rd, Rm
    const bool lsl_zero = h < 0x0800 && ((h >> 6) & 31u) == 0;
    uses(d, reg(r3(3)), reg(r3(0)) | kNz | (lsl_zero ? 0 : kC));
    if (lsl_zero) d.step = step(StepKind::Test, r3(3));
  } else if (h < 0x2000) {  // ADDS, SUBS: register or 3-bit immediate
    const bool immediate = (h & 0x0400) != 0;
    uses(d, reg(r3(3)) | (immediate ? 0 : reg(r3(6))), reg(r3(0)) | kNzcv);
    d.step = immediate ? step(StepKind::Setter, r3(3), kNoRegister, r3(6))
                       : step(StepKind::Setter, r3(3), r3(6));
  } else if (h < 0x2800) {  // MOVS #imm: constant flags
    uses(d, 0, reg(r3(8)) | kNz);
    d.step = step(StepKind::Constant);
  } else {  // CMP, ADDS, SUBS with an 8-bit immediate
    uses(d, reg(r3(8)), (h < 0x3000 ? 0 : reg(r3(8))) | kNzcv);
    d.step = step(StepKind::Setter, r3(8), kNoRegister, h & 0xFFu);
  }
  return d;
}

// Data processing (§A5.2.2): 0x4000-0x43FF. Shifts by a register are left unknown, since
// whether they write C depends on the shift amount.
ThumbInstruction data_processing16(std::uint16_t h) {
  const unsigned rdn = h & 7u;
  const unsigned rm = (h >> 3) & 7u;
  const unsigned op = (h >> 6) & 0xFu;
  ThumbInstruction d = make(timing::plain(2, 1), op == 0xD ? InstructionClass::Multiply
                                                           : InstructionClass::DataProcessing);
  switch (op) {
    case 0x0:  // ANDS
    case 0x1:  // EORS
    case 0xC:  // ORRS
    case 0xD:  // MULS
    case 0xE:  // BICS
      return uses(d, reg(rdn) | reg(rm), reg(rdn) | kNz);
    case 0x5:  // ADCS
    case 0x6:  // SBCS
      return uses(d, reg(rdn) | reg(rm) | kC, reg(rdn) | kNzcv);
    case 0x8:  // TST
      return uses(d, reg(rdn) | reg(rm), kNz);
    case 0x9:  // RSBS Rd, Rm, #0
      return uses(d, reg(rm), reg(rdn) | kNzcv);
    case 0xA:  // CMP
    case 0xB:  // CMN
      d.step =
          step(StepKind::Setter, static_cast<std::uint8_t>(rdn), static_cast<std::uint8_t>(rm));
      return uses(d, reg(rdn) | reg(rm), kNzcv);
    case 0xF:  // MVNS
      return uses(d, reg(rm), reg(rdn) | kNz);
    default:
      return d;
  }
}

// Special data instructions and branch and exchange (§A5.2.3): 0x4400-0x47FF.
ThumbInstruction high_registers(std::uint16_t h) {
  const unsigned op = (h >> 8) & 3u;
  const auto rdn = static_cast<std::uint8_t>((h & 7u) | ((h >> 4) & 8u));
  const auto rm = static_cast<std::uint8_t>((h >> 3) & 15u);
  if (op == 3) {  // BX, BLX: bits 2-0 are (0)
    const bool link = (h & 0x80) != 0;
    ThumbInstruction d =
        make(link ? timing::call(2) : timing::always_branch(2, 1), InstructionClass::Branch);
    if ((h & 7u) == 0) d.flow = link ? Flow::Call : Flow::WritesPc;
    return d;
  }
  const bool writes_pc = op != 1 && rdn == kPc;
  ThumbInstruction d = make(writes_pc ? timing::always_branch(2, 1) : timing::plain(2, 1),
                            InstructionClass::DataProcessing);
  if (op == 2 && rdn == kPc) d.flow = Flow::WritesPc;  // MOV PC, Rm
  if (rdn == kPc || rm == kPc) return d;
  if (op == 1) {  // CMP
    d.step = step(StepKind::Setter, rdn, rm);
    return uses(d, reg(rdn) | reg(rm), kNzcv);
  }
  d.step = step(StepKind::Constant);
  return op == 0 ? uses(d, reg(rdn) | reg(rm), reg(rdn))  // ADD
                 : uses(d, reg(rm), reg(rdn));            // MOV
}

// Load from literal pool and load/store single data item (§A5.2.4): 0x4800-0x9FFF.
ThumbInstruction load_store16(std::uint16_t h) {
  const auto r3 = [h](int shift) { return static_cast<std::uint8_t>((h >> shift) & 7); };
  const auto finish = [](ThumbInstruction d, MemoryAccess a, std::uint8_t rt) {
    d.access = a;
    if (a.load) {
      uses(d, reg(a.base) | (a.index == kNoRegister ? 0 : reg(a.index)), reg(rt));
    } else {
      uses(d, reg(a.base) | (a.index == kNoRegister ? 0 : reg(a.index)) | reg(rt), 0);
    }
    if (a.base == kPc) d.registers.reads = 0;
    return d;
  };
  if (h < 0x5000) {  // LDR (literal)
    ThumbInstruction d = make(timing::load(2, r3(8), kPc, kNoRegister), InstructionClass::Load);
    d.step = step(StepKind::Constant);  // a constant from flash
    return finish(d, with_offset(single(true, 4, kPc, "LDR"), 4 * (h & 0xFF)), r3(8));
  }
  if (h < 0x6000) {  // register offset
    static constexpr const char* kNames[] = {"STR", "STRH", "STRB", "LDRSB",
                                             "LDR", "LDRH", "LDRB", "LDRSH"};
    static constexpr std::uint8_t kSizes[] = {4, 2, 1, 1, 4, 2, 1, 2};
    const unsigned op = (h >> 9) & 7u;
    const bool load = op >= 3;
    ThumbInstruction d =
        make(load ? timing::load(2, r3(0), r3(3), r3(6)) : timing::store(2, true, r3(3), r3(6)),
             load ? InstructionClass::Load : InstructionClass::Store);
    d.timing.usage = usage_class::kUnaligned;
    if (op == 0) d.step = step(StepKind::Store);
    if (op == 4) d.step = step(StepKind::Load, r3(3), r3(6));
    return finish(d, with_index(single(load, kSizes[op], r3(3), kNames[op]), r3(6)), r3(0));
  }
  const bool load = (h & 0x0800) != 0;
  const InstructionClass kind = load ? InstructionClass::Load : InstructionClass::Store;
  if (h >= 0x9000) {  // SP relative
    ThumbInstruction d = make(
        load ? timing::load(2, r3(8), kSp, kNoRegister) : timing::store(2, false, kSp, kNoRegister),
        kind);
    const std::uint32_t offset = 4u * (h & 0xFFu);
    d.step = load ? step(StepKind::Load, kSp, kNoRegister, offset) : step(StepKind::Store);
    const MemoryAccess a = single(load, 4, kSp, load ? "LDR" : "STR");
    return finish(d, with_offset(a, static_cast<std::int32_t>(offset)), r3(8));
  }
  // Word (0x6000), byte (0x7000) and halfword (0x8000) with a 5-bit immediate offset.
  const unsigned group = h >> 12;
  const std::uint8_t size = group == 6 ? 4 : group == 7 ? 1 : 2;
  static constexpr const char* kNames[][2] = {{"STR", "LDR"}, {"STRB", "LDRB"}, {"STRH", "LDRH"}};
  ThumbInstruction d = make(load ? timing::load(2, r3(0), r3(3), kNoRegister)
                                 : timing::store(2, false, r3(3), kNoRegister),
                            kind);
  const std::uint32_t offset = size * ((h >> 6) & 31u);
  if (group != 7) d.timing.usage = usage_class::kUnaligned;
  if (group == 6) {
    d.step = load ? step(StepKind::Load, r3(3), kNoRegister, offset) : step(StepKind::Store);
  }
  const MemoryAccess a = single(load, size, r3(3), kNames[group - 6][load ? 1 : 0]);
  return finish(d, with_offset(a, static_cast<std::int32_t>(offset)), r3(0));
}

// Miscellaneous 16-bit instructions (§A5.2.5): 0xB000-0xBFFF.
ThumbInstruction miscellaneous16(std::uint32_t address, std::uint16_t h) {
  const auto r3 = [h](int shift) { return static_cast<std::uint8_t>((h >> shift) & 7); };
  if ((h & 0xF500) == 0xB100) {  // CBZ, CBNZ
    const std::uint32_t offset = (((h >> 9) & 1u) << 6) | (((h >> 3) & 0x1Fu) << 1);
    ThumbInstruction d =
        branch_to(timing::maybe_branch(2), Flow::CondBranch, address + 4 + offset, reg(r3(0)));
    d.step = step(StepKind::Test, r3(0));
    return d;
  }
  if ((h & 0xFE00) == 0xB400 || (h & 0xFE00) == 0xBC00) {  // PUSH, POP
    const bool pop = (h & 0x0800) != 0;
    const bool loads_pc = pop && (h & 0x100) != 0;
    ThumbInstruction d =
        make(timing::multiple(2, static_cast<unsigned>(std::popcount(h & 0x1FFu)), loads_pc),
             pop ? InstructionClass::LoadMultiple : InstructionClass::StoreMultiple);
    d.access = single(pop, 4, kSp, pop ? "POP" : "PUSH");
    d.access.kind = AccessKind::Multiple;
    d.access.writeback = true;
    if (loads_pc) d.flow = Flow::WritesPc;
    return d;
  }
  if ((h & 0xFF00) == 0xBF00) {  // IT, and the hints where its mask is 0
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::Hint);
    if ((h & 0xF) != 0) {
      d.kind = InstructionClass::IfThen;
      d.flow = Flow::It;
      d.timing.it_first = static_cast<std::uint8_t>((h >> 4) & 0xF);
      d.timing.it_mask = static_cast<std::uint8_t>(h & 0xF);
    } else if (h == 0xBF00) {  // NOP
      uses(d, 0, 0);
      d.step = step(StepKind::Constant);
    }
    return d;
  }
  if ((h & 0xFF00) == 0xB000) {  // ADD SP, SUB SP by an immediate
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
    d.step = step(StepKind::Constant);
    return d;
  }
  if ((h & 0xFF00) == 0xB200) {  // SXTH, SXTB, UXTH, UXTB
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
    d.step = step(StepKind::Fixed, r3(3));
    return uses(d, reg(r3(3)), reg(r3(0)));
  }
  return make(timing::plain(2, 1),
              (h & 0xFF00) == 0xBA00 ? InstructionClass::DataProcessing : InstructionClass::Other);
}

ThumbInstruction decode16(std::uint32_t address, std::uint16_t h) {
  const std::uint32_t pc = address + 4;
  if (h < 0x4000) return shift_add_move_compare(h);
  if (h < 0x4400) return data_processing16(h);
  if (h < 0x4800) return high_registers(h);
  if (h < 0xA000) return load_store16(h);
  if (h < 0xB000) {  // ADR; ADD Rd, SP, #imm
    const auto rd = static_cast<std::uint8_t>((h >> 8) & 7);
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
    d.step = step(StepKind::Constant);
    return uses(d, h < 0xA800 ? 0 : reg(kSp), reg(rd));
  }
  if (h < 0xC000) return miscellaneous16(address, h);
  if (h < 0xD000) {  // LDM, STM
    const bool load = (h & 0x0800) != 0;
    ThumbInstruction d =
        make(timing::multiple(2, static_cast<unsigned>(std::popcount(h & 0xFFu)), false),
             load ? InstructionClass::LoadMultiple : InstructionClass::StoreMultiple);
    d.timing.usage = usage_class::kAlways;
    const auto rn = static_cast<std::uint8_t>((h >> 8) & 7);
    d.access = single(load, 4, rn, load ? "LDM" : "STM");
    d.access.kind = AccessKind::Multiple;
    d.access.writeback = !load || (h & reg(rn)) == 0;  // LDM writes back unless it loads Rn
    return d;
  }
  if (h < 0xE000) {
    const unsigned cond = (h >> 8) & 0xF;
    if (cond >= 0xE) return make(timing::plain(2, 1), InstructionClass::Other);  // UDF, SVC
    return branch_to(timing::maybe_branch(2), Flow::CondBranch,
                     pc + sign_extend((h & 0xFFu) << 1, 9), condition_flags(cond));
  }
  return branch_to(timing::always_branch(2, 1), Flow::Branch,  // B
                   pc + sign_extend((h & 0x7FFu) << 1, 12), 0);
}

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
    return make(timing::always_branch(4, 4), InstructionClass::Branch);
  }
  if ((h1 & 0xFFE0) == 0xE840) {  // LDREX, STREX
    ThumbInstruction d = make(timing::plain(4, 2), kind(false));
    d.access = with_offset(single(load, 4, rn, load ? "LDREX" : "STREX"), 4 * (h2 & 0xFF));
    d.access.kind = AccessKind::Exclusive;
    return d;
  }
  // LDREXB, LDREXH, STREXB, STREXH (or undefined)
  if ((h1 & 0xFFF0) == 0xE8C0 || (h1 & 0xFFF0) == 0xE8D0)
    return make(timing::plain(4, 2), kind(false));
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
    return make(isb ? timing::always_branch(4, 1) : timing::plain(4, 1), InstructionClass::Other);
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

}  // namespace

ThumbInstruction decode_thumb(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2) {
  ThumbInstruction d = is_wide(hw1) ? decode32(address, hw1, hw2) : decode16(address, hw1);
  d.timing.decoded = true;
  return d;
}

}  // namespace velmo::sim
