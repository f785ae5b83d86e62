#include "core/thumb-decoder.h"

#include <bit>

#include "core/thumb-encoding.h"

namespace velmo::sim {
namespace thumb_encoding {
namespace {

// ---- 16-bit encodings (§A5.2) ----

// Shift (immediate), add, subtract, move and compare (§A5.2.1): 0x0000-0x3FFF.
ThumbInstruction shift_add_move_compare(std::uint16_t h) {
  const auto r3 = [h](int shift) { return static_cast<std::uint8_t>((h >> shift) & 7); };
  ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
  if (h < 0x2000) {
    result(d, r3(0));
  } else if (h < 0x2800 || h >= 0x3000) {  // all but CMP
    result(d, r3(8));
  }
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
  if (op != 0x8 && op != 0xA && op != 0xB && op != 0xD) result(d, rdn);  // not TST, CMP, CMN, MUL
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
  if (op != 1) result(d, rdn);                         // ADD, MOV (PC: none, a branch)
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
    } else if (h == 0xBF40) {  // SEV
      d.timing.usage = usage_class::kEvent;
    }
    return d;
  }
  if ((h & 0xFF00) == 0xB000) {  // ADD SP, SUB SP by an immediate
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
    result(d, kSp);
    d.step = step(StepKind::Constant);
    return d;
  }
  if ((h & 0xFF00) == 0xB200) {  // SXTH, SXTB, UXTH, UXTB
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
    result(d, r3(0));
    d.step = step(StepKind::Fixed, r3(3));
    return uses(d, reg(r3(3)), reg(r3(0)));
  }
  if ((h & 0xFFE0) == 0xB660) {  // CPSIE, CPSID
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::Other);
    d.timing.usage = usage_class::kMasks;
    return d;
  }
  if ((h & 0xFF00) == 0xBA00) {  // REV, REV16, REVSH
    ThumbInstruction d = make(timing::plain(2, 1), InstructionClass::DataProcessing);
    return result(d, r3(0));
  }
  return make(timing::plain(2, 1), InstructionClass::Other);
}

}  // namespace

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
    result(d, rd);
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
}  // namespace thumb_encoding

namespace {

// The registers a load's or store's address comes from; PC (a literal) is never a result.
std::uint16_t address_registers(const MemoryAccess& a) {
  if (a.kind == AccessKind::None) return 0;
  unsigned bits = 0;
  if (a.base < thumb_encoding::kPc) bits |= 1u << a.base;
  if (a.index < thumb_encoding::kPc) bits |= 1u << a.index;
  return static_cast<std::uint16_t>(bits);
}

}  // namespace

ThumbInstruction decode_thumb(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2) {
  const bool wide = is_wide(hw1);
  ThumbInstruction d =
      wide ? thumb_encoding::decode32(address, hw1, hw2) : thumb_encoding::decode16(address, hw1);
  // Every 32-bit data-processing encoding has its Rd in hw2 bits 11-8 (§A5.3.1 to §A5.3.3,
  // §A5.3.11, §A5.3.12); Rd = PC is a compare's.
  if (wide && d.kind == InstructionClass::DataProcessing) {
    thumb_encoding::result(d, (hw2 >> 8) & 0xFu);
  }
  d.address_registers |= address_registers(d.access);
  if (d.timing.literal_waits) {  // the literal is at the word-aligned PC plus the offset
    const std::uint32_t literal =
        ((address + 4) & ~3u) + static_cast<std::uint32_t>(d.access.offset);
    d.timing.literal_waits = timing::literal_waits(address, literal);
  }
  d.timing.decoded = true;
  return d;
}

}  // namespace velmo::sim
