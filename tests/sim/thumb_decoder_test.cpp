// The Thumb-2 decoder against encodings from binutils' assembler (arm-none-eabi-as
// -mcpu=cortex-m3): how each form moves control and where to, what it reads and writes and how
// its values step, the memory access of each load and store form, the UsageFaults that follow
// from them, and the cache's IT blocks.

#include "core/thumb-decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/code-cache.h"
#include "core/usage-check.h"

namespace velmo::sim {
namespace {

namespace rb = register_bit;
// Bit that stands for the flags in the mask registers_written returns. It shares the word with one
// bit per register, so adds r3, #1 expects (1u << 3) | kFlags while a compare, which keeps no
// result, expects kFlags alone.
constexpr std::uint32_t kFlags = ThumbInstruction::kFlagsWritten;

// One encoding and what its decoding must yield. A 16-bit form has 0 in second, and size tells
// whether that halfword belongs to the instruction. The target is 0 in the rows whose destination
// is not part of the encoding, and it is not compared there.
struct FlowCase {
  const char* name;
  std::uint32_t address;
  std::uint32_t target;  // for branches and BL
  std::uint16_t first;
  std::uint16_t second;
  std::uint8_t size;
  Flow flow;
  std::uint8_t it_count;
  // The two costs differ for conditional branches: 1 when falling through, 1 + P when taken.
  // Unconditional branches, calls and writes to PC carry the refill in both columns, and so do TBB
  // and ISB although their flow is Plain.
  std::uint8_t cycles;  // in sequence
  std::uint8_t taken;   // when control goes elsewhere
};

// An encoded target is the address plus 4 plus twice the signed immediate. For 0xD1FC at 0x48 the
// immediate 0xFC is -4, so the branch goes to 0x4C - 8 = 0x44. The CBNZ at 0x110 holds 14, which
// gives 0x114 + 28 = 0x130; its offset has no sign, so it can branch forward only.
TEST(ThumbDecoder, MovesControlAsEachFormDoes) {
  // It has to be constexpr: 1 + P is an int, and the braces below accept it for a uint8_t field
  // without a narrowing error because it is a constant that fits.
  constexpr auto P = static_cast<std::uint8_t>(kRefill);
  // The IT count follows from the lowest set bit of the low four bits: 0xBF18 has bit 3 and covers
  // one instruction, 0xBF04 has bit 2 and covers two, 0xBF19 has bit 0 and covers four. With those
  // bits all zero, as in 0xBF00, the encoding is a hint and must not open a block. Multiple loads
  // cost 1 plus the number of registers, so LDM of r4 and PC takes 3 and then the refill.
  const FlowCase cases[] = {
      {"BneNarrowBack", 0x48, 0x44, 0xD1FC, 0, 2, Flow::CondBranch, 0, 1, 1 + P},
      {"BeqWideForward", 0x100, 0x2000, 0xF001, 0x877E, 4, Flow::CondBranch, 0, 1, 1 + P},
      {"BneWideBack", 0x104, 0x40, 0xF47F, 0xAF9C, 4, Flow::CondBranch, 0, 1, 1 + P},
      {"BWide", 0x108, 0x2000, 0xF001, 0xBF7A, 4, Flow::Branch, 0, 1 + P, 1 + P},
      {"BNarrowToSelf", 0x72, 0x72, 0xE7FE, 0, 2, Flow::Branch, 0, 1 + P, 1 + P},
      {"Bl", 0x10C, 0x2000, 0xF001, 0xFF78, 4, Flow::Call, 0, 1 + P, 1 + P},
      {"BlBack", 0x4C, 0x74, 0xF000, 0xF812, 4, Flow::Call, 0, 1 + P, 1 + P},
      {"Cbnz", 0x110, 0x130, 0xB973, 0, 2, Flow::CondBranch, 0, 1, 1 + P},
      {"Cbz", 0x74, 0x80, 0xB120, 0, 2, Flow::CondBranch, 0, 1, 1 + P},
      {"IttEq", 0x112, 0, 0xBF04, 0, 2, Flow::It, 2, 1, 1},
      {"ItteeNe", 0x118, 0, 0xBF19, 0, 2, Flow::It, 4, 1, 1},
      {"IteGe", 0x78, 0, 0xBFAC, 0, 2, Flow::It, 2, 1, 1},
      {"ItNe", 0x78, 0, 0xBF18, 0, 2, Flow::It, 1, 1, 1},
      {"NopHintIsNoIt", 0x130, 0, 0xBF00, 0, 2, Flow::Plain, 0, 1, 1},
      {"LdrPcPostIndexed", 0x122, 0, 0xF85D, 0xFB04, 4, Flow::WritesPc, 0, 2 + P, 2 + P},
      {"LdrPcLiteral", 0x122, 0, 0xF8DF, 0xF004, 4, Flow::WritesPc, 0, 2 + P, 2 + P},
      {"LdmWithPc", 0x126, 0, 0xE8BD, 0x8010, 4, Flow::WritesPc, 0, 3 + P, 3 + P},
      {"LdmWithoutPc", 0x126, 0, 0xE8BD, 0x4010, 4, Flow::Plain, 0, 3, 3},
      {"BlxRegister", 0x12A, 0, 0x4798, 0, 2, Flow::Call, 0, 1 + P, 1 + P},
      {"BxLr", 0x12C, 0, 0x4770, 0, 2, Flow::WritesPc, 0, 1 + P, 1 + P},
      {"MovPc", 0x12C, 0, 0x469F, 0, 2, Flow::WritesPc, 0, 1 + P, 1 + P},
      {"PopWithPc", 0x12E, 0, 0xBD10, 0, 2, Flow::WritesPc, 0, 3 + P, 3 + P},
      {"PopWithoutPc", 0x12E, 0, 0xBC10, 0, 2, Flow::Plain, 0, 2, 2},
      {"TbbIsABranchOfFourCycles", 0x140, 0, 0xE8D0, 0xF001, 4, Flow::Plain, 0, 4 + P, 4 + P},
      {"IsbRefills", 0x144, 0, 0xF3BF, 0x8F6F, 4, Flow::Plain, 0, 1 + P, 1 + P},
      {"MovwIsPlain", 0x5C, 0, 0xF240, 0x31E7, 4, Flow::Plain, 0, 1, 1},
      {"LdrLiteralIsPlain", 0x5A, 0, 0x4810, 0, 2, Flow::Plain, 0, 2, 2},
      {"SvcIsNoBranch", 0x5A, 0, 0xDF01, 0, 2, Flow::Plain, 0, 1, 1},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbInstruction insn = decode_thumb(c.address, c.first, c.second);
    EXPECT_EQ(insn.size(), c.size);
    EXPECT_EQ(insn.flow, c.flow);
    // BLX with a register is a call too, but its destination is in the register and unknown to the
    // decoder. Its size of 2 keeps it out of this comparison, while the 4-byte BL has its target
    // in the encoding.
    if (c.flow == Flow::CondBranch || c.flow == Flow::Branch ||
        (c.flow == Flow::Call && c.size == 4)) {
      EXPECT_EQ(insn.target, c.target);
    }
    EXPECT_EQ(insn.it_count(), c.it_count);
    EXPECT_EQ(insn.timing.cycles, c.cycles);
    EXPECT_EQ(insn.timing.taken, c.taken);
    EXPECT_EQ(insn.timing.call, c.flow == Flow::Call);
    EXPECT_TRUE(insn.timing.decoded);
  }
}

// What a loop detector takes of an instruction: the registers it writes (nullopt: not known,
// anything) and how its values step.
struct StepCase {
  const char* name;
  std::uint16_t first;
  std::uint16_t second;
  // 0u and nullopt are different answers. 0u promises that no register and no flag changes, as for
  // a store or a branch; nullopt promises nothing, so a caller has to assume that anything may
  // have changed, as after BL or POP.
  std::optional<std::uint32_t> written;
  StepKind kind;
  // For a load a is the base and b the index; for a Setter they are the two operands; for Test and
  // Fixed a is the register looked at. When b is kNoRegister the second operand is imm.
  std::uint8_t a;
  std::uint8_t b;
  std::uint32_t imm;
};

// The immediate is kept as encoded, without the direction of the operation: subs r0, r1, #3
// expects 3, not -3. A shift by zero is a plain move that sets flags, so 0x0008 is a Test of r1,
// while the same form with a shift of 2 is Other. Byte and halfword loads are Other as well; the
// rows with kind Load are word loads into a register other than PC.
TEST(ThumbDecoder, TellsWhatEachInstructionWritesAndHowItSteps) {
  constexpr std::uint8_t N = kNoRegister;
  const StepCase cases[] = {
      {"str r3, [r2]", 0x6013, 0, 0u, StepKind::Store, 0, N, 0},
      {"str r3, [sp, #4]", 0x9301, 0, 0u, StepKind::Store, 0, N, 0},
      {"str r1, [r4, r6]", 0x51A1, 0, 0u, StepKind::Store, 0, N, 0},
      {"str.w r3, [r1, #132]", 0xF8C1, 0x3084, 0u, StepKind::Store, 0, N, 0},
      {"ldr r3, [sp, #4]", 0x9B01, 0, 1u << 3, StepKind::Load, 13, N, 4},
      {"ldr r3, [r2, #124]", 0x6FD3, 0, 1u << 3, StepKind::Load, 2, N, 124},
      {"ldr r1, [r4, r6]", 0x59A1, 0, 1u << 1, StepKind::Load, 4, 6, 0},
      {"ldr.w r3, [r9, #4095]", 0xF8D9, 0x3FFF, 1u << 3, StepKind::Load, 9, N, 4095},
      {"ldr r3, [pc, #8]: a constant", 0x4B02, 0, 1u << 3, StepKind::Constant, 0, N, 0},
      {"ldr.w r3, [pc, #8]", 0xF8DF, 0x3008, 1u << 3, StepKind::Constant, 0, N, 0},
      {"ldrb r3, [r2]", 0x7813, 0, 1u << 3, StepKind::Other, 0, N, 0},
      {"ldrh r3, [r2]", 0x8813, 0, 1u << 3, StepKind::Other, 0, N, 0},
      {"ldr.w pc, [r1]", 0xF8D1, 0xF000, std::nullopt, StepKind::Other, 0, N, 0},
      {"cmp r3, r4", 0x42A3, 0, kFlags, StepKind::Setter, 3, 4, 0},
      {"cmp r9, r10", 0x45D1, 0, kFlags, StepKind::Setter, 9, 10, 0},
      {"adds r3, #1", 0x3301, 0, (1u << 3) | kFlags, StepKind::Setter, 3, N, 1},
      {"cmp r2, #200", 0x2AC8, 0, kFlags, StepKind::Setter, 2, N, 200},
      {"subs r0, r1, #3", 0x1EC8, 0, (1u << 0) | kFlags, StepKind::Setter, 1, N, 3},
      {"adds r0, r1, r2", 0x1888, 0, (1u << 0) | kFlags, StepKind::Setter, 1, 2, 0},
      {"movs r0, r1", 0x0008, 0, (1u << 0) | kFlags, StepKind::Test, 1, N, 0},
      {"lsls r0, r1, #2", 0x0088, 0, (1u << 0) | kFlags, StepKind::Other, 0, N, 0},
      {"cbz r4, +8", 0xB124, 0, 0u, StepKind::Test, 4, N, 0},
      {"uxtb r2, r3", 0xB2DA, 0, 1u << 2, StepKind::Fixed, 3, N, 0},
      {"movs r3, #5", 0x2305, 0, (1u << 3) | kFlags, StepKind::Constant, 0, N, 0},
      {"mov r8, r3", 0x4698, 0, 1u << 8, StepKind::Constant, 0, N, 0},
      {"movw r3, #50000", 0xF24C, 0x3350, 1u << 3, StepKind::Constant, 0, N, 0},
      {"and.w r3, r3, #18", 0xF003, 0x0312, 1u << 3, StepKind::Other, 0, N, 0},
      {"tst.w r3, #512", 0xF413, 0x7F00, kFlags, StepKind::Other, 0, N, 0},
      {"bcc", 0xD306, 0, 0u, StepKind::Constant, 0, N, 0},
      {"b.w", 0xF001, 0xBF7A, 0u, StepKind::Constant, 0, N, 0},
      {"nop", 0xBF00, 0, 0u, StepKind::Constant, 0, N, 0},
      {"push {r0}", 0xB401, 0, std::nullopt, StepKind::Other, 0, N, 0},
      {"pop {r4}", 0xBC10, 0, std::nullopt, StepKind::Other, 0, N, 0},
      {"bl", 0xF001, 0xFF78, std::nullopt, StepKind::Other, 0, N, 0},
      {"it eq", 0xBF08, 0, std::nullopt, StepKind::Other, 0, N, 0},
      {"mul.w r0, r1, r2", 0xFB01, 0xF002, std::nullopt, StepKind::Other, 0, N, 0},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbInstruction insn = decode_thumb(0x200, c.first, c.second);
    EXPECT_EQ(insn.registers_written(), c.written);
    EXPECT_EQ(insn.step.kind, c.kind);
    // These two kinds are checked for their kind and their written mask alone. The operand columns
    // of such rows say nothing about what the decoder leaves in the step.
    if (c.kind == StepKind::Constant || c.kind == StepKind::Other) continue;
    // A store's operands are not compared, so a change to what the decoder puts in a and b for
    // stores would go unnoticed here.
    if (c.kind != StepKind::Store) {
      EXPECT_EQ(insn.step.a, c.a);
      EXPECT_EQ(insn.step.b, c.b);
    }
    // Stores do reach this check. Their rows expect 0 even for str r3, [sp, #4], so a store's step
    // must not carry the offset; the offset belongs to the access description. With an index
    // register there is no immediate to compare.
    if (c.b == kNoRegister) {
      EXPECT_EQ(insn.step.imm, c.imm);
    }
  }
}

// The destination of a load is not a read: ldr r3, [r2, #12] reports r2 and leaves r3 out. A
// conditional branch reports just the flags its condition tests, so BNE needs Z while BGT needs N,
// Z and V.
TEST(ThumbDecoder, ReadsAreTheRegistersAndFlagsAnInstructionLooksAt) {
  // ldr r3, [r2, #12]; adcs r3, r3; bne; cbz r1: the base, the carry, the flags, the register.
  EXPECT_EQ(decode_thumb(0, 0x68D3, 0).registers.reads, rb::of(2));
  // Both operands are r3 and share one bit. The carry comes on top because the sum includes it;
  // without that bit a caller would miss the dependence on an earlier flag-setting instruction.
  EXPECT_EQ(decode_thumb(0, 0x415B, 0).registers.reads, rb::of(3) | rb::kC);
  EXPECT_EQ(decode_thumb(0, 0xD1FC, 0).registers.reads, rb::kZ);
  EXPECT_EQ(decode_thumb(0, 0xDCFC, 0).registers.reads, rb::kN | rb::kZ | rb::kV);  // bgt
  // The compare-and-branch forms test a register directly, so no flag may appear in the mask.
  EXPECT_EQ(decode_thumb(0, 0xB909, 0).registers.reads, rb::of(1));
  // A store is known to write nothing, but it is a store.
  EXPECT_TRUE(decode_thumb(0, 0x6013, 0).is_store());
  EXPECT_FALSE(decode_thumb(0, 0x6813, 0).is_store());
}

struct AccessCase {
  const char* name;
  std::uint16_t first;
  std::uint16_t second;
  InstructionClass kind;
  AccessKind access;
  bool load;
  // Bytes of one transfer, not of the whole access: LDRD and LDM expect 4 although they move
  // several words. It is 0 where there is no access.
  std::uint8_t size;
  std::uint8_t base;
  std::uint8_t index;
  std::uint8_t shift;
  std::int32_t offset;
  // True when the access is at base plus offset, false when it is at the base itself and the
  // offset is applied afterwards. Together with writeback this separates the three forms: [r1,
  // #-4] is true and false, [r1, #-2]! is true and true, [sp], #4 is false and true.
  bool indexed;
  bool writeback;
  std::uint8_t usage;  // the UsageFault classes
  const char* mnemonic;
};

// In the wide forms with an 8-bit offset, three bits of the second halfword choose the form:
// 0x0C04 means indexed, subtract, no writeback, hence -4; 0x0D02 adds the writeback. The
// doubleword forms scale their offset by 4, so the 2 in 0xE862 0x0102 becomes -8. For the 16-bit
// LDM the writeback depends on the list: 0xC806 leaves r0 out and updates it, 0xC803 loads r0 and
// so does not.
TEST(ThumbDecoder, GivesEachLoadAndStoreItsBaseOffsetAndSize) {
  constexpr std::uint8_t N = kNoRegister;
  using C = InstructionClass;
  using A = AccessKind;
  // kAlways marks forms whose alignment is checked whatever the trap setting, kUnaligned those
  // that can fault only with the trap on. The fault test further down exercises both. A row with 0
  // needs no check, such as a single byte access or a PUSH.
  constexpr std::uint8_t kAlways = usage_class::kAlways;
  constexpr std::uint8_t kUnaligned = usage_class::kUnaligned;
  const AccessCase cases[] = {
      {"ldr r0, [pc, #64]", 0x4810, 0, C::Load, A::Single, true, 4, 15, N, 0, 64, true, false, 0,
       "LDR"},
      {"ldr r3, [r2, #124]", 0x6FD3, 0, C::Load, A::Single, true, 4, 2, N, 0, 124, true, false,
       kUnaligned, "LDR"},
      {"strh r1, [r0, #6]", 0x80C1, 0, C::Store, A::Single, false, 2, 0, N, 0, 6, true, false,
       kUnaligned, "STRH"},
      {"ldrb r1, [r0, #31]", 0x7FC1, 0, C::Load, A::Single, true, 1, 0, N, 0, 31, true, false, 0,
       "LDRB"},
      {"ldrsh r0, [r1, r2]", 0x5E88, 0, C::Load, A::Single, true, 2, 1, 2, 0, 0, true, false,
       kUnaligned, "LDRSH"},
      {"str r3, [sp, #1020]", 0x93FF, 0, C::Store, A::Single, false, 4, 13, N, 0, 1020, true, false,
       0, "STR"},
      {"ldr.w r3, [r9, #4095]", 0xF8D9, 0x3FFF, C::Load, A::Single, true, 4, 9, N, 0, 4095, true,
       false, kUnaligned, "LDR"},
      {"ldr.w r0, [r1, #-4]", 0xF851, 0x0C04, C::Load, A::Single, true, 4, 1, N, 0, -4, true, false,
       kUnaligned, "LDR"},
      {"ldr.w r0, [r1, #-2]!", 0xF851, 0x0D02, C::Load, A::Single, true, 4, 1, N, 0, -2, true, true,
       kUnaligned, "LDR"},
      {"ldr pc, [sp], #4", 0xF85D, 0xFB04, C::Load, A::Single, true, 4, 13, N, 0, 4, false, true,
       kUnaligned, "LDR"},
      {"ldr.w r0, [r1, r2, lsl #2]", 0xF851, 0x0022, C::Load, A::Single, true, 4, 1, 2, 2, 0, true,
       false, kUnaligned, "LDR"},
      {"ldr.w r0, [pc, #-8]", 0xF85F, 0x0008, C::Load, A::Single, true, 4, 15, N, 0, -8, true,
       false, kUnaligned, "LDR"},
      {"ldrsh.w r0, [r1, #2]", 0xF9B1, 0x0002, C::Load, A::Single, true, 2, 1, N, 0, 2, true, false,
       kUnaligned, "LDRSH"},
      {"strb.w r0, [r1, #5]", 0xF881, 0x0005, C::Store, A::Single, false, 1, 1, N, 0, 5, true,
       false, 0, "STRB"},
      {"pld [r0]: no access", 0xF890, 0xF000, C::Hint, A::None, false, 0, N, N, 0, 0, true, false,
       0, ""},
      {"ldrd r0, r1, [r2, #8]", 0xE9D2, 0x0102, C::Load, A::Dual, true, 4, 2, N, 0, 8, true, false,
       kAlways, "LDRD"},
      {"strd r0, r1, [r2], #-8", 0xE862, 0x0102, C::Store, A::Dual, false, 4, 2, N, 0, -8, false,
       true, kAlways, "STRD"},
      {"ldrex r0, [r1, #4]", 0xE851, 0x0F01, C::Load, A::Exclusive, true, 4, 1, N, 0, 4, true,
       false, kAlways, "LDREX"},
      {"strex r2, r0, [r1]", 0xE841, 0x0200, C::Store, A::Exclusive, false, 4, 1, N, 0, 0, true,
       false, kAlways, "STREX"},
      {"ldrexh r0, [r1]", 0xE8D1, 0x0F5F, C::Load, A::Exclusive, true, 2, 1, N, 0, 0, true, false,
       kAlways, "LDREXH"},
      {"strexb r2, r0, [r1]", 0xE8C1, 0x0F42, C::Store, A::Exclusive, false, 1, 1, N, 0, 0, true,
       false, kAlways, "STREXB"},
      {"ldm r0!, {r1, r2}", 0xC806, 0, C::LoadMultiple, A::Multiple, true, 4, 0, N, 0, 0, true,
       true, kAlways, "LDM"},
      {"ldm r0, {r0, r1}: no writeback", 0xC803, 0, C::LoadMultiple, A::Multiple, true, 4, 0, N, 0,
       0, true, false, kAlways, "LDM"},
      {"stm.w r0, {r1, r2}", 0xE880, 0x0006, C::StoreMultiple, A::Multiple, false, 4, 0, N, 0, 0,
       true, false, kAlways, "STM"},
      {"pop.w {r4, pc}", 0xE8BD, 0x8010, C::LoadMultiple, A::Multiple, true, 4, 13, N, 0, 0, true,
       true, kAlways, "LDM"},
      {"push {r4, lr}", 0xB510, 0, C::StoreMultiple, A::Multiple, false, 4, 13, N, 0, 0, true, true,
       0, "PUSH"},
      {"tbb [r0, r1]", 0xE8D0, 0xF001, C::Branch, A::None, false, 0, N, N, 0, 0, true, false,
       kAlways, ""},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbInstruction insn = decode_thumb(0x200, c.first, c.second);
    const MemoryAccess& a = insn.access;
    EXPECT_EQ(insn.kind, c.kind);
    EXPECT_EQ(a.kind, c.access);
    EXPECT_EQ(insn.timing.usage, c.usage);
    // Kind and usage are compared before this point on purpose: TBB expects AccessKind::None and
    // still has a usage class. The remaining fields describe an access and mean nothing without
    // one.
    if (c.access == AccessKind::None) continue;
    EXPECT_EQ(a.load, c.load);
    EXPECT_EQ(a.size, c.size);
    EXPECT_EQ(a.base, c.base);
    EXPECT_EQ(a.index, c.index);
    EXPECT_EQ(a.shift, c.shift);
    // With a register index the distance is the index shifted left by shift, so the constant
    // offset is left unchecked.
    if (c.index == kNoRegister) {
      EXPECT_EQ(a.offset, c.offset);
    }
    EXPECT_EQ(a.indexed, c.indexed);
    EXPECT_EQ(a.writeback, c.writeback);
    EXPECT_STREQ(a.name, c.mnemonic);
  }
}

// The address form matters for a store: with an immediate offset it takes 1 cycle, with a register
// offset 2. LDRD, LDREX and the multiplies have no rt, so no later load can pipeline behind them.
TEST(ThumbDecoder, TimesLoadsStoresAndTheLongOperations) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t second;
    std::uint8_t cycles;
    std::uint8_t rt;     // the load's destination, which a next load may pipeline behind
    bool literal_waits;  // a literal that the flash's line buffer does not hold
    InstructionClass kind;
  };
  constexpr std::uint8_t N = kNoRegister;
  // All rows are decoded at 0x200. There the literal of ldr r0, [pc, #64] is at 0x244, well past
  // the line buffer, which is why that row has literal_waits set.
  const Case cases[] = {
      {"ldr r3, [r2, #12]", 0x68D3, 0, 2, 3, false, InstructionClass::Load},
      {"ldr r0, [pc, #64]", 0x4810, 0, 2, 0, true, InstructionClass::Load},
      {"str r3, [r2]", 0x6013, 0, 1, N, false, InstructionClass::Store},
      {"str r1, [r4, r6]", 0x51A1, 0, 2, N, false, InstructionClass::Store},
      {"ldrd r0, r1, [r2, #8]", 0xE9D2, 0x0102, 3, N, false, InstructionClass::Load},
      {"strd r0, r1, [r2], #-8", 0xE862, 0x0102, 3, N, false, InstructionClass::Store},
      {"ldrex r0, [r1, #4]", 0xE851, 0x0F01, 2, N, false, InstructionClass::Load},
      {"stm.w r0, {r1, r2}", 0xE880, 0x0006, 3, N, false, InstructionClass::StoreMultiple},
      {"muls r0, r1", 0x4348, 0, 1, N, false, InstructionClass::Multiply},
      {"mla r0, r1, r2, r3", 0xFB01, 0x3002, 2, N, false, InstructionClass::Multiply},
      {"umull r0, r1, r2, r3", 0xFBA2, 0x0103, 4, N, false, InstructionClass::Multiply},
      {"smlal r0, r1, r2, r3", 0xFBC2, 0x0103, 5, N, false, InstructionClass::Multiply},
      {"udiv r0, r1, r2", 0xFBB1, 0xF0F2, kDivide, N, false, InstructionClass::Divide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbInstruction insn = decode_thumb(0x200, c.first, c.second);
    EXPECT_EQ(insn.timing.cycles, c.cycles);
    EXPECT_EQ(insn.timing.rt, c.rt);
    EXPECT_EQ(insn.timing.literal_waits, c.literal_waits);
    EXPECT_EQ(insn.kind, c.kind);
  }
  // A load pipelines behind one whose result it does not use as an address.
  const InstructionTiming second = decode_thumb(0, 0x6850, 0).timing;  // ldr r0, [r2, #4]
  // pipelines_after has one bit per register: bit n set means this load may pipeline behind a load
  // into Rn. The instruction uses r2 as its base, so bit 2 must be clear, while bit 3 stays set
  // because r3 plays no part in the address.
  EXPECT_EQ((second.pipelines_after >> 3) & 1u, 1u);
  EXPECT_EQ((second.pipelines_after >> 2) & 1u, 0u);
}

// What the timing sees of a data-processing result and of an access's address registers: the
// result's register for the address dependency, none for compares, PC, multiplies and loads,
// and the base and index of every kind of access, PC never among them.
TEST(ThumbDecoder, NamesTheResultAndTheAddressRegistersTheTimingLooksAt) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t second;
    std::uint8_t result;
    std::uint16_t address_registers;
  };
  constexpr std::uint8_t N = kNoRegister;
  // The value stored is no address register: str r1, [r4, r6] gives bits 4 and 6 and not bit 1.
  // The stack pointer counts on both sides, as the result of sub sp, #8 and as the base of PUSH,
  // so the two can be matched. TBB reports its table registers even though its access kind is
  // None.
  const Case cases[] = {
      {"adds r1, #4", 0x3104, 0, 1, 0},
      {"lsls r2, r3, #2", 0x009A, 0, 2, 0},
      {"cmp r0, #1", 0x2801, 0, N, 0},
      {"tst r0, r1", 0x4208, 0, N, 0},
      {"muls r0, r1", 0x4348, 0, N, 0},
      {"mov r8, r1", 0x4688, 0, 8, 0},
      {"mov pc, r0", 0x4687, 0, N, 0},
      {"add r0, sp, #8", 0xA802, 0, 0, 0},
      {"sub sp, #8", 0xB082, 0, 13, 0},
      {"uxtb r3, r4", 0xB2E3, 0, 3, 0},
      {"rev r1, r2", 0xBA11, 0, 1, 0},
      {"add.w r2, r3, r4", 0xEB03, 0x0204, 2, 0},
      {"cmp.w r0, r1", 0xEBB0, 0x0F01, N, 0},
      {"movw r5, #0x1234", 0xF241, 0x2534, 5, 0},
      {"orr r6, r7, #1", 0xF047, 0x0601, 6, 0},
      {"clz r4, r5", 0xFAB5, 0xF485, 4, 0},
      {"mul r0, r1, r2", 0xFB01, 0xF002, N, 0},
      {"ldr r3, [r2, #12]", 0x68D3, 0, N, 1u << 2},
      {"ldr r0, [pc, #64]", 0x4810, 0, N, 0},
      {"str r1, [r4, r6]", 0x51A1, 0, N, 1u << 4 | 1u << 6},
      {"push {r4, lr}", 0xB510, 0, N, 1u << 13},
      {"ldm r2!, {r0, r1}", 0xCA03, 0, N, 1u << 2},
      {"ldrd r0, r1, [r2, #8]", 0xE9D2, 0x0102, N, 1u << 2},
      {"tbb [r0, r1]", 0xE8D0, 0xF001, N, 1u << 0 | 1u << 1},
      {"tbb [pc, r1]", 0xE8DF, 0xF001, N, 1u << 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ThumbInstruction insn = decode_thumb(0x200, c.first, c.second);
    EXPECT_EQ(insn.data_result, c.result);
    EXPECT_EQ(insn.address_registers, c.address_registers);
  }
}

// A literal load waits for the flash only when its word is outside the line buffer: neither in
// the line of the instruction nor in the next (16-byte lines), nor outside flash.
TEST(ThumbDecoder, ALiteralWaitsOnlyOutsideTheLineBuffer) {
  struct Case {
    const char* name;
    std::uint32_t at;
    std::uint16_t first;
    std::uint16_t second;
    bool waits;
  };
  // The literal's address is the instruction's address plus 4, rounded down to a word, plus the
  // offset. At 0x20E that is 0x212, then 0x210, then 0x21C with an offset of 12. The rounding
  // decides the line, and the line before the instruction's own counts as outside, as the row at
  // 0x220 shows.
  const Case cases[] = {
      {"ldr r0, [pc, #4] at 0x200: 0x208, the same line", 0x200, 0x4801, 0, false},
      {"ldr r0, [pc, #12] at 0x200: 0x210, the next line", 0x200, 0x4803, 0, false},
      {"ldr r0, [pc, #12] at 0x20E: 0x21C, the next line", 0x20E, 0x4803, 0, false},
      {"ldr r0, [pc, #28] at 0x200: 0x220, two lines on", 0x200, 0x4807, 0, true},
      {"ldr r0, [pc, #16] at 0x20C: 0x220, two lines on", 0x20C, 0x4804, 0, true},
      {"ldr.w r0, [pc, #-4] at 0x210: 0x210, the same line", 0x210, 0xF85F, 0x0004, false},
      {"ldr.w r0, [pc, #-24] at 0x220: 0x20C, the line before", 0x220, 0xF85F, 0x0018, true},
      {"ldr.w r0, [pc, #256] at 0x200: 0x304", 0x200, 0xF8DF, 0x0100, true},
      {"ldr pc, [pc, #64] at 0x200: 0x244", 0x200, 0xF8DF, 0xF040, true},
      {"ldr r0, [pc, #64] in SRAM: no flash", 0x10000200, 0x4810, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_thumb(c.at, c.first, c.second).timing.literal_waits, c.waits);
  }
}

// R0 word-aligned, R1 halfword-aligned only, R2 odd, R3 an index of 1, R4 0 (a divisor).
std::uint32_t usage_register(int n) {
  // The values are chosen so that one register separates the sizes: R1 faults for a word but not
  // for a halfword, R2 for both. Registers from R5 up, PC among them, read as a word-aligned
  // address.
  constexpr std::array<std::uint32_t, 5> kValues = {0x10000000, 0x10000002, 0x10000001, 1, 0};
  return n < 5 ? kValues[static_cast<std::size_t>(n)] : 0x10000100;
}

// The expected address is the one accessed, not the base: LDRD with r1 and #8 reports 0x10000002 +
// 8 = 0x1000000A, and the pre-indexed load with -2 reports 0x0FFFFFFE. An odd base can still give
// an aligned access, as ldrsh.w r0, [r2, #1] does at 0x10000002.
TEST(UsageCheck, FaultsAsTheTrapsAndTheAccessSay) {
  struct Case {
    const char* name;
    std::uint16_t first;
    std::uint16_t second;
    bool unalign_trap;
    bool divide_trap;
    std::optional<std::string> fault;
  };
  // A std::string, so that + in the rows below joins text; two literals could not be added.
  const std::string kUnaligned = "usage fault (UNALIGNED): ";
  const Case cases[] = {
      {"ldm r1!, {r0}", 0xC901, 0, false, false,
       kUnaligned + "LDM at the unaligned address 0x10000002"},
      {"ldm r0!, {r1}", 0xC802, 0, false, false, std::nullopt},
      {"ldrd r0, r3, [r1, #8]", 0xE9D1, 0x0302, false, false,
       kUnaligned + "LDRD at the unaligned address 0x1000000A"},
      {"strex r3, r0, [r2]", 0xE842, 0x0300, false, false,
       kUnaligned + "STREX at the unaligned address 0x10000001"},
      {"ldrexh r0, [r2]", 0xE8D2, 0x0F5F, false, false,
       kUnaligned + "LDREXH at the unaligned address 0x10000001"},
      {"ldrexh r0, [r1]", 0xE8D1, 0x0F5F, false, false, std::nullopt},
      {"ldrexb r0, [r2]", 0xE8D2, 0x0F4F, false, false, std::nullopt},
      {"ldr r0, [r1] without the trap", 0x6808, 0, false, false, std::nullopt},
      {"ldr r0, [r1]", 0x6808, 0, true, false,
       kUnaligned + "LDR at the unaligned address 0x10000002"},
      {"ldrh r0, [r1]", 0x8808, 0, true, false, std::nullopt},
      {"ldrh r0, [r2]", 0x8810, 0, true, false,
       kUnaligned + "LDRH at the unaligned address 0x10000001"},
      {"ldrb r0, [r2]", 0x7810, 0, true, false, std::nullopt},
      {"str r0, [r0, r3]", 0x50C0, 0, true, false,
       kUnaligned + "STR at the unaligned address 0x10000001"},
      {"ldr.w r0, [r0, #-2]!", 0xF850, 0x0D02, true, false,
       kUnaligned + "LDR at the unaligned address 0x0FFFFFFE"},
      {"ldr.w r0, [r2], #4 (post-indexed: at the base)", 0xF852, 0x0B04, true, false,
       kUnaligned + "LDR at the unaligned address 0x10000001"},
      {"ldrsh.w r0, [r2, #1]", 0xF9B2, 0x0001, true, false, std::nullopt},
      {"ldrsh.w r0, [r2, #2]", 0xF9B2, 0x0002, true, false,
       kUnaligned + "LDRSH at the unaligned address 0x10000003"},
      {"ldr.w r0, [pc, #1]: a literal, not checked", 0xF8DF, 0x0001, true, false, std::nullopt},
      {"udiv r0, r0, r4", 0xFBB0, 0xF0F4, false, true,
       "usage fault (DIVBYZERO): UDIV by zero with CCR.DIV_0_TRP set"},
      {"sdiv r0, r0, r4 without the trap", 0xFB90, 0xF0F4, false, false, std::nullopt},
      {"sdiv r0, r0, r3", 0xFB90, 0xF0F3, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check gets the register reader as a function, so addresses and divisors come from
    // usage_register and no machine has to run.
    const UsageCheck check{c.unalign_trap, c.divide_trap, usage_register};
    EXPECT_EQ(usage_fault(decode_thumb(0x200, c.first, c.second), check), c.fault);
  }
}

// Lays halfwords out as they are in memory, low byte first: 0xBF1A becomes 0x1A, 0xBF. A 32-bit
// instruction is passed as two halfwords, the first one first.
std::vector<std::uint8_t> bytes_of(const std::vector<std::uint16_t>& halfwords) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t h : halfwords) {
    out.push_back(static_cast<std::uint8_t>(h));
    out.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return out;
}

TEST(CodeCache, GivesAnItBlocksInstructionsTheirConditions) {
  // itte ne; movs r0, #1; add.w r1, r1, #1; movs r0, #2; nop
  const std::vector<std::uint8_t> code = bytes_of({0xBF1A, 0x2001, 0xF101, 0x0101, 0x2002, 0xBF00});
  CodeCache cache(code);
  // entry looks at a slot without decoding it, whereas at and instruction decode on demand. The
  // following checks rely on this: decoding the IT at 0 has to fill in the conditions of the slots
  // behind it.
  EXPECT_FALSE(cache.entry(2).decoded);
  EXPECT_EQ(cache.at(0).it_mask, 0xA);
  // The 0x10 bit says that there is a condition at all. EQ has the number 0, so without this bit
  // the EQ slot at 8 would look like an instruction outside a block.
  EXPECT_EQ(cache.entry(2).it_condition, 0x10 | 0x1);  // NE
  EXPECT_EQ(cache.entry(4).it_condition, 0x10 | 0x1);  // NE, a 32-bit one
  EXPECT_EQ(cache.entry(8).it_condition, 0x10 | 0x0);  // EQ
  EXPECT_EQ(cache.at(10).it_condition, 0);             // after the block
  EXPECT_EQ(cache.instruction(4).size(), 4u);
  EXPECT_EQ(cache.instruction(4).timing.it_condition, 0x11);
}

// The cycle a load or store waits for its address from the result just before is the writer's:
// its cycles in sequence, which the cache knows from the instruction behind it.
TEST(CodeCache, CountsTheAddressWaitOnTheResultsWriter) {
  // adds r1, #4; ldr r2, [r1]; adds r3, #1; ldr r2, [r1]; movs r1, #0; it eq; ldreq r2, [r1]
  const std::vector<std::uint8_t> code =
      bytes_of({0x3104, 0x680A, 0x3301, 0x680A, 0x2100, 0xBF08, 0x680A});
  CodeCache cache(code);
  // 1 cycle for ADDS and 1 for the wait. The cost is booked on the writer, so decoding offset 0
  // has to look at the instruction at offset 2 as well.
  EXPECT_EQ(cache.at(0).cycles, 2u);   // the LDR behind it takes its address from R1
  EXPECT_EQ(cache.at(0).taken, 1u);    // not when control does not go on to that LDR
  EXPECT_EQ(cache.at(2).cycles, 2u);   // the LDR itself keeps its 2
  EXPECT_EQ(cache.at(4).cycles, 1u);   // R3 is no address of the LDR behind it
  // The LDR at 12 does use R1, but it is not directly behind this MOVS, and by then the result
  // needs no wait.
  EXPECT_EQ(cache.at(8).cycles, 1u);   // the IT comes between
  EXPECT_EQ(cache.at(10).cycles, 1u);  // IT writes nothing
}

TEST(CodeCache, DecodesOnceAndForgetsWhenTheCodeChanges) {
  std::vector<std::uint8_t> code = bytes_of({0x3B01, 0xD1FD});  // subs r3, #1; bne
  // The cache reads the caller's bytes and reads them again after clear, as the checks below show,
  // so the vector has to outlive the cache.
  CodeCache cache(code);
  EXPECT_EQ(cache.instruction(0).step.kind, StepKind::Setter);
  code[0] = 0x00;  // movs r0, r0 (lsls #0) now
  code[1] = 0x00;
  EXPECT_EQ(cache.instruction(0).step.kind, StepKind::Setter);  // still the old decoding
  // Whoever changes the code must call this. Until then the cache goes on answering with the old
  // decoding, without comparing the bytes.
  cache.clear();
  EXPECT_FALSE(cache.entry(0).decoded);
  EXPECT_EQ(cache.instruction(0).step.kind, StepKind::Test);
  // The code is 4 bytes long, so the halfword at 2 is the last one covered and 4 is just past the
  // end.
  EXPECT_TRUE(cache.covers(2));
  EXPECT_FALSE(cache.covers(4));
}

}  // namespace
}  // namespace velmo::sim
