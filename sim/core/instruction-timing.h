#pragma once
// Cortex-M3 instruction timing: what each Thumb instruction costs in core cycles, decoded once
// per flash address and kept until the flash changes.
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
// - LDM, STM, PUSH and POP take 1 + N for N registers (PC included), plus P when PC is loaded;
//   LDRD and STRD 3; TBB and TBH 4 + P;
// - MUL 1, MLA and MLS 2, UMULL/SMULL a fixed 4 (3 to 5), UMLAL/SMLAL a fixed 5 (4 to 7),
//   SDIV/UDIV a fixed mean of kDivide = 7 (2 to 12 by operand sizes);
// - IT takes 1 (it never folds); an instruction that an IT block skips takes 1;
// - unaligned accesses, write-buffer stalls and the fetch contention of literal loads are not
//   counted; WFI and WFE take 1 (the firmware never sleeps).

#include <cstdint>
#include <span>
#include <vector>

namespace velmo::sim {

struct alignas(16) InstructionTiming {
  static constexpr std::uint8_t kNoRegister = 0xFF;

  std::uint8_t size = 2;    // bytes
  std::uint8_t cycles = 1;  // when the next instruction follows in sequence
  std::uint8_t taken = 1;   // when control goes elsewhere (branches: cycles + P)
  bool branch = false;      // a taken branch refills from its target
  // BL or BLX: a call, which enters a function and is never the branch that closes a loop's pass
  bool call = false;
  bool literal = false;           // loads a literal from flash by PC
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
  std::uint8_t usage = 0;     // what the UsageFault check looks for (core/usage-check.h)
  bool decoded = false;
};
// A power of two, so that the cache indexes without a multiply.
static_assert(sizeof(InstructionTiming) == 16);

inline constexpr std::uint64_t kRefill = 2;
inline constexpr std::uint64_t kDivide = 7;

// The timing class of the instruction whose halfwords are `hw1` and `hw2` (hw2 is ignored for a
// 16-bit instruction).
InstructionTiming decode_timing(std::uint16_t hw1, std::uint16_t hw2);

// Decoded timings of the flash's instructions by halfword address; filled as code runs, emptied
// when the flash changes.
class TimingCache {
 public:
  explicit TimingCache(std::span<const std::uint8_t> flash)
      : flash_(flash), entries_(flash.size() / 2) {}

  // The timing of the instruction at `address` in flash (decoded on first use).
  const InstructionTiming& at(std::uint32_t address) {
    InstructionTiming& e = entries_[address / 2];
    if (!e.decoded) decode(address);
    return e;
  }
  bool covers(std::uint32_t address) const { return address < flash_.size(); }
  // The entry at `address` as it stands, decoded or not (see InstructionTiming::decoded).
  const InstructionTiming& entry(std::uint32_t address) const { return entries_[address / 2]; }
  void clear() { entries_.assign(entries_.size(), InstructionTiming{}); }

 private:
  void decode(std::uint32_t address);
  std::uint16_t half(std::uint32_t address) const;

  std::span<const std::uint8_t> flash_;
  std::vector<InstructionTiming> entries_;
};

}  // namespace velmo::sim
