#include "core/instruction-timing.h"

#include <bit>

#include "core/usage-check.h"

namespace velmo::sim {
namespace {

constexpr std::uint8_t kPc = 15;
constexpr std::uint8_t kSp = 13;

InstructionTiming plain(std::uint8_t size, std::uint8_t cycles) {
  InstructionTiming t;
  t.size = size;
  t.cycles = cycles;
  t.taken = cycles;
  return t;
}

// Always leaves the sequence: the refill is counted whichever way control goes.
InstructionTiming always_branch(std::uint8_t size, std::uint8_t cycles) {
  InstructionTiming t = plain(size, static_cast<std::uint8_t>(cycles + kRefill));
  t.branch = true;
  return t;
}

InstructionTiming call(std::uint8_t size) {
  InstructionTiming t = always_branch(size, 1);
  t.call = true;
  return t;
}

// Conditional: 1 cycle when it falls through, 1 + P when taken.
InstructionTiming maybe_branch(std::uint8_t size) {
  InstructionTiming t = plain(size, 1);
  t.taken = static_cast<std::uint8_t>(1 + kRefill);
  t.branch = true;
  return t;
}

// The loads that an instruction with address registers `rn` and `rm` pipelines behind: every
// register's but theirs.
std::uint16_t pipelines_after(std::uint8_t rn, std::uint8_t rm) {
  unsigned mask = 0xFFFF;
  if (rn < 16) mask &= ~(1u << rn);
  if (rm < 16) mask &= ~(1u << rm);
  return static_cast<std::uint16_t>(mask);
}

InstructionTiming load(std::uint8_t size, std::uint8_t rt, std::uint8_t rn, std::uint8_t rm) {
  if (rt == kPc) {
    InstructionTiming t = always_branch(size, 2);
    t.literal = rn == kPc;
    return t;
  }
  InstructionTiming t = plain(size, 2);
  t.rt = rt;
  t.pipelines_after = pipelines_after(rn, rm);
  t.literal = rn == kPc;
  return t;
}

InstructionTiming store(std::uint8_t size, bool register_offset, std::uint8_t rn, std::uint8_t rm) {
  InstructionTiming t = plain(size, register_offset ? 2 : 1);
  if (register_offset) t.pipelines_after = pipelines_after(rn, rm);
  return t;
}

InstructionTiming multiple(std::uint8_t size, unsigned registers, bool loads_pc) {
  const auto n = static_cast<std::uint8_t>(1 + registers);
  return loads_pc ? always_branch(size, n) : plain(size, n);
}

InstructionTiming decode16(std::uint16_t h) {
  const auto r3 = [h](int shift) { return static_cast<std::uint8_t>((h >> shift) & 7); };
  if (h < 0x4000) return plain(2, 1);              // shifts, add/sub, mov/cmp/add/sub immediate
  if ((h & 0xFC00) == 0x4000) return plain(2, 1);  // data processing (MUL 1)
  if ((h & 0xFC00) == 0x4400) {
    const unsigned op = (h >> 8) & 3;
    const auto rd = static_cast<std::uint8_t>((h & 7) | ((h >> 4) & 8));
    if (op == 3) return (h & 0x80) != 0 ? call(2) : always_branch(2, 1);  // BLX, BX
    if (op != 1 && rd == kPc) return always_branch(2, 1);                 // ADD PC / MOV PC
    return plain(2, 1);
  }
  if ((h & 0xF800) == 0x4800) return load(2, r3(8), kPc, InstructionTiming::kNoRegister);
  if ((h & 0xF000) == 0x5000) {  // register offset
    const bool is_load = ((h >> 9) & 7) >= 3;
    return is_load ? load(2, r3(0), r3(3), r3(6)) : store(2, true, r3(3), r3(6));
  }
  if ((h & 0xE000) == 0x6000 || (h & 0xF000) == 0x8000) {  // word, byte, halfword immediate
    const bool is_load = (h & 0x0800) != 0;
    return is_load ? load(2, r3(0), r3(3), InstructionTiming::kNoRegister)
                   : store(2, false, r3(3), InstructionTiming::kNoRegister);
  }
  if ((h & 0xF000) == 0x9000) {  // SP relative
    const bool is_load = (h & 0x0800) != 0;
    return is_load ? load(2, r3(8), kSp, InstructionTiming::kNoRegister)
                   : store(2, false, kSp, InstructionTiming::kNoRegister);
  }
  if ((h & 0xF000) == 0xA000) return plain(2, 1);  // ADR, ADD SP
  if ((h & 0xF000) == 0xB000) {
    if ((h & 0xF500) == 0xB100) return maybe_branch(2);  // CBZ, CBNZ
    if ((h & 0xFE00) == 0xB400) {                        // PUSH
      return multiple(2, static_cast<unsigned>(std::popcount(h & 0x1FFu)), false);
    }
    if ((h & 0xFE00) == 0xBC00) {  // POP
      return multiple(2, static_cast<unsigned>(std::popcount(h & 0x1FFu)), (h & 0x100) != 0);
    }
    if ((h & 0xFF00) == 0xBF00 && (h & 0xF) != 0) {  // IT
      InstructionTiming t = plain(2, 1);
      t.it_first = static_cast<std::uint8_t>((h >> 4) & 0xF);
      t.it_mask = static_cast<std::uint8_t>(h & 0xF);
      return t;
    }
    return plain(2, 1);
  }
  if ((h & 0xF000) == 0xC000) {  // LDM, STM
    return multiple(2, static_cast<unsigned>(std::popcount(h & 0xFFu)), false);
  }
  if ((h & 0xF000) == 0xD000) {
    const unsigned cond = (h >> 8) & 0xF;
    if (cond < 0xE) return maybe_branch(2);
    return plain(2, 1);  // UDF, SVC: an exception follows
  }
  if ((h & 0xF800) == 0xE000) return always_branch(2, 1);  // B
  return plain(2, 1);
}

InstructionTiming decode32(std::uint16_t h1, std::uint16_t h2) {
  const auto rn = static_cast<std::uint8_t>(h1 & 0xF);
  const auto rt = static_cast<std::uint8_t>(h2 >> 12);
  if ((h1 & 0xF800) == 0xE800) {
    if ((h1 & 0xFE40) == 0xE800) {  // LDM, STM (and RFE/SRS, not on this core)
      const bool loads = (h1 & 0x0010) != 0;
      return multiple(4, static_cast<unsigned>(std::popcount(h2 & 0xFFFFu)),
                      loads && (h2 & 0x8000) != 0);
    }
    if ((h1 & 0xFE40) == 0xE840) {
      if ((h1 & 0xFFF0) == 0xE8D0 && (h2 & 0xFFE0) == 0xF000) {  // TBB, TBH
        return always_branch(4, 4);
      }
      if ((h1 & 0xFFE0) == 0xE840) return plain(4, 2);  // LDREX, STREX
      if ((h1 & 0xFFF0) == 0xE8C0 || (h1 & 0xFFF0) == 0xE8D0) return plain(4, 2);
      return plain(4, 3);  // LDRD, STRD
    }
    return plain(4, 1);  // data processing (shifted register), coprocessor
  }
  if ((h1 & 0xF800) == 0xF000) {
    if ((h2 & 0x8000) == 0) return plain(4, 1);  // data processing, immediate
    const unsigned op = (h2 >> 12) & 7;
    if ((op & 5) == 0) {
      if (((h1 >> 7) & 7) != 7) return maybe_branch(4);  // B<cond>.W
      if ((h1 & 0xFFF0) == 0xF3B0 && ((h2 >> 4) & 0xF) == 6) {
        return always_branch(4, 1);  // ISB refills the pipeline
      }
      return plain(4, 1);  // MSR, MRS, hints, barriers
    }
    if ((op & 5) == 1) return always_branch(4, 1);  // B.W
    if ((op & 5) == 5) return call(4);              // BL
    return plain(4, 1);                             // undefined
  }
  // 0xF800..0xFFFF
  if ((h1 & 0xFE00) == 0xF800 || (h1 & 0xFE00) == 0xF900) {  // loads and stores, single
    const bool is_load = (h1 & 0x0010) != 0;
    const bool byte_or_half = ((h1 >> 5) & 3) != 2;
    if (!is_load && (h1 & 0x0100) == 0) {
      const bool imm12 = (h1 & 0x0080) != 0;
      const bool register_offset = !imm12 && (h2 & 0x0FC0) == 0;
      return store(
          4, register_offset, rn,
          register_offset ? static_cast<std::uint8_t>(h2 & 0xF) : InstructionTiming::kNoRegister);
    }
    if (is_load) {
      if (rt == kPc && byte_or_half) return plain(4, 1);  // PLD, PLI
      const bool imm12 = (h1 & 0x0080) != 0;
      const bool register_offset = rn != kPc && !imm12 && (h2 & 0x0FC0) == 0;
      return load(
          4, rt, rn,
          register_offset ? static_cast<std::uint8_t>(h2 & 0xF) : InstructionTiming::kNoRegister);
    }
    return plain(4, 1);
  }
  if ((h1 & 0xFF00) == 0xFA00) return plain(4, 1);  // data processing, register
  if ((h1 & 0xFF80) == 0xFB00) {                    // multiply, multiply-accumulate
    const unsigned op1 = (h1 >> 4) & 7;
    const unsigned ra = h2 >> 12;
    if (op1 == 0 && ((h2 >> 4) & 3) == 0 && ra == 15) return plain(4, 1);  // MUL
    return plain(4, 2);                                                    // MLA, MLS, ...
  }
  if ((h1 & 0xFF80) == 0xFB80) {  // long multiply, divide
    const unsigned op1 = (h1 >> 4) & 7;
    if (op1 == 1 || op1 == 3) return plain(4, kDivide);  // SDIV, UDIV
    if (op1 == 0 || op1 == 2) return plain(4, 4);        // SMULL, UMULL
    return plain(4, 5);                                  // SMLAL, UMLAL
  }
  return plain(4, 1);  // coprocessor
}

}  // namespace

InstructionTiming decode_timing(std::uint16_t hw1, std::uint16_t hw2) {
  const unsigned top = hw1 >> 11;
  InstructionTiming t = top >= 0x1D ? decode32(hw1, hw2) : decode16(hw1);
  t.usage = usage_classes(hw1);
  t.decoded = true;
  return t;
}

std::uint16_t TimingCache::half(std::uint32_t address) const {
  if (address + 1 >= flash_.size()) return 0;
  return static_cast<std::uint16_t>(flash_[address] | flash_[address + 1] << 8);
}

void TimingCache::decode(std::uint32_t address) {
  InstructionTiming t = decode_timing(half(address), half(address + 2));
  entries_[address / 2] = t;
  if (t.it_mask == 0) return;
  // The block's instructions take their conditions from the IT: firstcond for the first, then
  // firstcond[0] or its inverse by the mask's bits, up to the mask's lowest set bit.
  std::uint32_t at = address + 2;
  unsigned state = (t.it_first & 1u) << 4 | t.it_mask;  // ITSTATE[4:0]
  for (int i = 0; i < 4 && covers(at); ++i) {
    const unsigned cond = (t.it_first & 0xEu) | ((state >> 4) & 1u);
    InstructionTiming inner = decode_timing(half(at), half(at + 2));
    inner.it_condition = static_cast<std::uint8_t>(0x10 | cond);
    entries_[at / 2] = inner;
    at += inner.size;
    if ((state & 7u) == 0) break;
    state = (state << 1) & 0x1Fu;
  }
}

}  // namespace velmo::sim
