#pragma once
// Cortex-M3 instruction timing: what each Thumb instruction costs in core cycles, as the decoder
// (core/thumb-decoder.h) gives it to the run loop for each class below.
//
// Source: the Cortex-M3 Technical Reference Manual r1p1 (ARM DDI 0337E) Table 18-1 and §18.3,
// with the r2p0/r2p1 Table 3.1 for the pipeline refill and the multiply and divide rows. The
// counts are for zero-wait-state memory; the flash's wait states are added by the run loop
// (Machine) from the flash configuration. Assumptions where the tables give a range:
// - the pipeline refill P after a taken branch, a write of PC or an exception return is
//   kRefill = 2 cycles for every kind of branch (the tables give 1 to 3);
// - a load takes 2 cycles; a load right behind a single load (in sequence, not after a branch)
//   takes 1 when its address registers do not depend on the first load's result (the
//   pipelining rule), a store with an immediate offset 1, one with a register offset 2;
// - a load or store (single, dual, exclusive, multiple, PUSH and POP through SP, and the table
//   branches) whose address register the instruction just before it wrote as a data-processing
//   result waits one cycle: the address is formed before that result can be forwarded (the
//   r2p1 TRM, ARM DDI 0337I, load/store timings on p.3-9, and the r1p1 §18.3). The cycle is
//   counted on the writer, in its `cycles` (it goes on in sequence to the access), so that the
//   access itself starts a cycle later as on the core; the code cache, which knows the pair,
//   adds it. The TRM names data-processing results only: an address from a multiply, a divide
//   or a load's result costs nothing extra here (a load's result only stops the pipelining);
// - LDM, STM, PUSH and POP take 1 + N for N registers (PC included), plus P when PC is loaded;
//   LDRD and STRD 3; TBB and TBH 4 + P;
// - MUL 1, MLA and MLS 2, UMULL/SMULL a fixed 4 (3 to 5), UMLAL/SMLAL a fixed 5 (4 to 7),
//   SDIV/UDIV a fixed mean of kDivide = 7 (2 to 12 by operand sizes);
// - IT takes 1 and is never folded. The TRM says only that an IT instruction can be folded
//   onto a preceding 16-bit instruction, to take no cycle (r1p1 Table 18-1 gives it 0 to 1),
//   not when the core folds it (after which instructions, with the pair where in a fetched
//   word), so a model of folding could not be cycle-exact; counting the cycle errs by at most
//   that one per IT, always on the same side. An instruction that an IT block skips takes 1;
// - unaligned accesses, write-buffer stalls and the fetch contention of literal loads are not
//   counted; WFI and WFE take 1, and the core then sleeps until its wake-up, which the run
//   loop counts as time slept, not as the instruction's (core/machine-sleep.cpp).
//
// The flash (an assumption: the user manual, UM10375 Table 59, gives only FLASHCFG's access
// time) is read a kFlashLine line at a time into a buffer that holds the line being executed
// and has the next one prefetched. Code that runs in sequence never waits, since a line holds
// at most eight instructions and its successor is fetched while they run; a taken branch to
// another line waits for the access. A literal load (LDR Rt, [PC, #imm]) reads from the buffer
// when its word lies in the executing instruction's line or the next, and waits for the flash
// like a refill when it lies anywhere else in flash; a literal outside flash (code in SRAM)
// never waits for it.

#include <cstdint>

namespace velmo::sim {

struct alignas(16) InstructionTiming {
  static constexpr std::uint8_t kNoRegister = 0xFF;

  std::uint8_t size = 2;    // bytes
  std::uint8_t cycles = 1;  // when the next instruction follows in sequence
  std::uint8_t taken = 1;   // when control goes elsewhere (branches: cycles + P)
  bool branch = false;      // a taken branch refills from its target
  // BL or BLX: a call, which enters a function and is never the branch that closes a loop's pass
  bool call = false;
  // A literal load whose word the line buffer does not hold: it waits for the flash.
  bool literal_waits = false;
  std::uint8_t it_condition = 0;  // inside an IT block: 0x10 | condition; 0 outside
  // A single load's destination, which a following load may pipeline behind; kNoRegister for
  // every other instruction.
  std::uint8_t rt = kNoRegister;
  // Bit r: the instruction pipelines behind a load of register r (a single LDR or a register
  // STR whose address registers are not r). Bits above 15 stay clear, so that kNoRegister,
  // taken modulo 32, selects none.
  std::uint16_t pipelines_after = 0;
  std::uint8_t it_mask = 0;   // for IT itself: the block's mask (bits 3..0)
  std::uint8_t it_first = 0;  // for IT itself: firstcond
  std::uint8_t usage = 0;     // the UsageFault classes (usage_class in core/thumb-decoder.h)
  bool decoded = false;
};
// A power of two, so that the cache indexes without a multiply.
static_assert(sizeof(InstructionTiming) == 16);

inline constexpr std::uint64_t kRefill = 2;
inline constexpr std::uint32_t kFlashLine = 16;  // bytes: 128 bits
static_assert((kFlashLine & (kFlashLine - 1)) == 0);
inline constexpr std::uint64_t kDivide = 7;

// The timing classes, for the decoder. `rn` and `rm` are a load's or store's address registers
// (kNoRegister for none); `rt` is a load's destination.
namespace timing {
InstructionTiming plain(std::uint8_t size, std::uint8_t cycles);
// Always leaves the sequence: the refill is counted whichever way control goes.
InstructionTiming always_branch(std::uint8_t size, std::uint8_t cycles);
// BL, BLX: a branch that calls.
InstructionTiming call(std::uint8_t size);
// Conditional: 1 cycle when it falls through, 1 + P when taken.
InstructionTiming maybe_branch(std::uint8_t size);
InstructionTiming load(std::uint8_t size, std::uint8_t rt, std::uint8_t rn, std::uint8_t rm);
InstructionTiming store(std::uint8_t size, bool register_offset, std::uint8_t rn, std::uint8_t rm);
// LDM, STM, PUSH, POP of `registers` registers.
InstructionTiming multiple(std::uint8_t size, unsigned registers, bool loads_pc);
// A literal load at `at` of the word at `literal` waits for the flash (see the line buffer above).
bool literal_waits(std::uint32_t at, std::uint32_t literal);
}  // namespace timing

}  // namespace velmo::sim
