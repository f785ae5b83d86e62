#pragma once
// The one Thumb-2 decoder of the simulator: what an ARMv7-M instruction is, decoded once from its
// halfwords, in the form that every part looking at instructions needs: the run loop's timing,
// the loop detectors (what a pass reads and writes, how its values move), the UsageFault checks
// (the access's base, offset and size) and coverage and the profile (how it moves control).
//
// Encodings from the ARMv7-M Architecture Reference Manual (ARM DDI 0403E), §A5.2 (16-bit) and
// §A5.3 (32-bit), with the instructions' pages in chapter A7. The Cortex-M3 implements all of
// Thumb-2 but the coprocessor, DSP and floating-point instructions; those, and UNDEFINED or
// UNPREDICTABLE encodings, are decoded as far as timing needs (InstructionClass::Other).

#include <cstdint>
#include <optional>

#include "core/instruction-timing.h"

namespace velmo::sim {

inline constexpr std::uint8_t kNoRegister = InstructionTiming::kNoRegister;

enum class InstructionClass : std::uint8_t {
  DataProcessing,  // moves, arithmetic, logic, shifts, extensions, ADR
  Multiply,        // MUL, MLA, MLS, the long multiplies
  Divide,          // SDIV, UDIV
  Load,            // a single load (LDR, LDRB, LDRH, LDRSB, LDRSH, LDRD, LDREX)
  Store,           // a single store (STR, STRB, STRH, STRD, STREX)
  LoadMultiple,    // LDM, POP
  StoreMultiple,   // STM, PUSH
  Branch,          // B, BL, BX, BLX, CBZ, CBNZ, TBB, TBH
  IfThen,          // IT
  Hint,            // NOP and the other hints
  Other,           // system (MSR, MRS, barriers, CPS, SVC, BKPT), coprocessor, undefined
};

// How an instruction may move control, as coverage and the profile follow it. The table
// branches (TBB, TBH) and ADD PC, Rm count as Plain here; their timing still refills.
enum class Flow : std::uint8_t {
  Plain,       // goes on in sequence
  CondBranch,  // B<cond> or CBZ/CBNZ: `target` when taken, in sequence when not
  Branch,      // B: always to `target`
  Call,        // BL (to `target`) or BLX register: returns to the next instruction
  WritesPc,    // BX, POP {..., PC}, LDR PC, LDM with PC, MOV PC: a return, or a jump
  It,          // IT: the next it_count() instructions are conditional
};

// Registers and flags as the bits of a set: R0-R15 (bit 15: PC), then N, Z, C and V.
namespace register_bit {
constexpr std::uint32_t of(unsigned r) { return 1u << (r & 15u); }
inline constexpr std::uint32_t kPc = 1u << 15;
inline constexpr std::uint32_t kN = 1u << 16;
inline constexpr std::uint32_t kZ = 1u << 17;
inline constexpr std::uint32_t kC = 1u << 18;
inline constexpr std::uint32_t kV = 1u << 19;
inline constexpr std::uint32_t kNz = kN | kZ;
inline constexpr std::uint32_t kNzcv = kN | kZ | kC | kV;
}  // namespace register_bit

// What the instruction reads and writes, where `known`: the straight-line kinds whose effect on
// registers is exactly this (moves, arithmetic and compares, single loads, stores without
// writeback, and the branches). Not known: anything else, which may write anything.
struct RegisterUse {
  bool known = false;
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

enum class AccessKind : std::uint8_t { None, Single, Multiple, Dual, Exclusive };

// The memory access of a load or store. Its address is the base register's value, plus (when
// `indexed`: offset and pre-indexed addressing) the index register shifted left by `shift`, or
// the signed immediate `offset` where there is no index register. A base of PC is a literal
// (the address counts from the word-aligned PC).
struct MemoryAccess {
  AccessKind kind = AccessKind::None;
  bool load = false;
  bool indexed = true;
  bool writeback = false;
  std::uint8_t size = 0;  // bytes of each transfer
  std::uint8_t base = kNoRegister;
  std::uint8_t index = kNoRegister;
  std::uint8_t shift = 0;
  std::int32_t offset = 0;
  const char* name = "";  // the mnemonic, for reports (SDIV and UDIV have one too)

  // The address from the registers before the instruction; `read` gives register n (0-14).
  template <class ReadRegister>
  std::uint32_t address(ReadRegister&& read) const {
    const std::uint32_t from = read(base);
    if (!indexed) return from;
    if (index != kNoRegister) return from + (read(index) << shift);
    return from + static_cast<std::uint32_t>(offset);
  }
};

// How an instruction's result moves when its inputs move by constant steps, as the counted-loop
// detector (core/counted-loop.h) needs it.
enum class StepKind : std::uint8_t {
  Constant,  // no flags from a moving value: a branch, a constant, an address, a flagless move
  Setter,    // sets the flags from a and b (ADDS, SUBS, CMP, CMN): a moves by a step, b too
  Test,      // its flags or its branch come from a alone (MOVS Rd, Rm; CBZ, CBNZ)
  Fixed,     // its result is no step of its input (an extension): a must stay the same
  Load,      // a word load from a + b (register) or a + imm
  Store,     // a word store to a fixed address
  Other,     // none of these
};
struct Step {
  StepKind kind = StepKind::Other;
  std::uint8_t a = 0;
  std::uint8_t b = kNoRegister;  // kNoRegister: `imm` instead
  std::uint32_t imm = 0;
};

// What makes an instruction one the UsageFault check (core/usage-check.h) may have to look at:
// a cheap test that the run loop keeps per instruction (InstructionTiming::usage) and meets with
// the traps that are on. kMasks is no UsageFault class but rides the same test for free: an
// instruction that writes PRIMASK, BASEPRI or FAULTMASK, after which the run loop looks at the
// masks again.
namespace usage_class {
inline constexpr std::uint8_t kAlways = 1;     // LDM/STM/LDRD/STRD/LDREX/STREX
inline constexpr std::uint8_t kDivide = 2;     // SDIV/UDIV, with CCR.DIV_0_TRP
inline constexpr std::uint8_t kUnaligned = 4;  // LDR/STR(H), with CCR.UNALIGN_TRP
// SEV: no fault, but the run loop sets the event register at it (core/machine-sleep.cpp), in
// the same place before the instruction runs.
inline constexpr std::uint8_t kEvent = 8;
inline constexpr std::uint8_t kMasks = 16;  // CPS; MSR to PRIMASK, BASEPRI(_MAX), FAULTMASK
}  // namespace usage_class

struct ThumbInstruction {
  // What the run loop's timing needs (core/instruction-timing.h), with the UsageFault class and
  // the IT state; a cache gives it its place in an IT block (InstructionTiming::it_condition).
  InstructionTiming timing;
  InstructionClass kind = InstructionClass::Other;
  Flow flow = Flow::Plain;
  std::uint8_t divisor = kNoRegister;  // SDIV, UDIV: Rm
  // The register a data-processing instruction writes its result to, which the address of a
  // load or store right behind it waits for (core/instruction-timing.h); kNoRegister for every
  // other instruction.
  std::uint8_t data_result = kNoRegister;
  // Bit r: a load or store (or table branch) whose address comes from register r.
  std::uint16_t address_registers = 0;
  std::uint32_t target = 0;  // for CondBranch, Branch and BL
  RegisterUse registers;
  MemoryAccess access;
  Step step;

  unsigned size() const { return timing.size; }
  // For IT: the instructions the block makes conditional (1 to 4).
  unsigned it_count() const {
    const unsigned mask = timing.it_mask;
    return (mask & 1u) != 0 ? 4 : (mask & 2u) != 0 ? 3 : (mask & 4u) != 0 ? 2 : mask != 0 ? 1 : 0;
  }
  // The core registers (bit n: Rn, bit 15: PC) and flags (bit 16) that it may write; nullopt
  // for an instruction whose writes are not known, which may write anything.
  static constexpr std::uint32_t kFlagsWritten = 1u << 16;
  std::optional<std::uint32_t> registers_written() const {
    if (!registers.known) return std::nullopt;
    const std::uint32_t w = registers.writes;
    return (w & 0xFFFFu) | ((w & register_bit::kNzcv) != 0 ? kFlagsWritten : 0u);
  }
  bool is_store() const { return access.kind != AccessKind::None && !access.load; }
  // Whether `next`, right behind this instruction in sequence, waits for its address from this
  // one's result.
  bool address_waits_in(const ThumbInstruction& next) const {
    return data_result < 16 && ((next.address_registers >> data_result) & 1u) != 0;
  }
};

// The instruction at `address` whose halfwords are `hw1` and `hw2` (hw2 is ignored for a 16-bit
// instruction). The address gives a branch's target.
ThumbInstruction decode_thumb(std::uint32_t address, std::uint16_t hw1, std::uint16_t hw2);

// True when `hw1` begins a 32-bit instruction (§A5.1: its top five bits are 0b11101, 0b11110 or
// 0b11111).
constexpr bool is_wide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

}  // namespace velmo::sim
