/*
 * Builds the timing record for each class of instruction from its size, registers and base cycles.
 * The builders layer on one another: plain sets size and both cycle counts, always_branch adds the
 * refill to both, and call and PC loads start from that. Nothing here keeps state; literal_waits
 * separately judges one pair of addresses.
 */
#include "core/instruction-timing.h"

#include "core/image.h"

namespace velmo::sim::timing {
namespace {

constexpr std::uint8_t kPc = 15;

// The loads that an instruction with address registers `rn` and `rm` pipelines behind: every
// register's but theirs.
std::uint16_t pipelines_after(std::uint8_t rn, std::uint8_t rm) {
  unsigned mask = 0xFFFF;
  // A number of 16 or more stands for no register and clears nothing: rn 1 with rm 16 gives
  // 0xFFFD.
  if (rn < 16) mask &= ~(1u << rn);
  if (rm < 16) mask &= ~(1u << rm);
  return static_cast<std::uint16_t>(mask);
}

}  // namespace

InstructionTiming plain(std::uint8_t size, std::uint8_t cycles) {
  InstructionTiming t;
  t.size = size;
  t.cycles = cycles;
  t.taken = cycles;
  return t;
}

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

InstructionTiming maybe_branch(std::uint8_t size) {
  InstructionTiming t = plain(size, 1);
  // Only the taken count carries the refill; cycles stays 1 for falling through.
  t.taken = static_cast<std::uint8_t>(1 + kRefill);
  t.branch = true;
  return t;
}

InstructionTiming load(std::uint8_t size, std::uint8_t rt, std::uint8_t rn, std::uint8_t rm) {
  if (rt == kPc) {
    // A load into PC is a branch, so rt and pipelines_after keep their defaults.
    InstructionTiming t = always_branch(size, 2);
    t.literal_waits = rn == kPc;  // until the decoder knows where the literal lies
    return t;
  }
  InstructionTiming t = plain(size, 2);
  t.rt = rt;
  t.pipelines_after = pipelines_after(rn, rm);
  t.literal_waits = rn == kPc;  // until the decoder knows where the literal lies
  return t;
}

InstructionTiming store(std::uint8_t size, bool register_offset, std::uint8_t rn, std::uint8_t rm) {
  InstructionTiming t = plain(size, register_offset ? 2 : 1);
  if (register_offset) t.pipelines_after = pipelines_after(rn, rm);
  return t;
}

InstructionTiming multiple(std::uint8_t size, unsigned registers, bool loads_pc) {
  // One cycle plus one per register: four registers take 5, before any refill.
  const auto n = static_cast<std::uint8_t>(1 + registers);
  return loads_pc ? always_branch(size, n) : plain(size, n);
}

bool literal_waits(std::uint32_t at, std::uint32_t literal) {
  const std::uint32_t line = at / kFlashLine;
  const std::uint32_t literal_line = literal / kFlashLine;
  // Flash starts at 0, so one comparison excludes literals elsewhere; those on the instruction's
  // own line or the next never wait.
  return literal < kFlashSize && literal_line != line && literal_line != line + 1;
}

}  // namespace velmo::sim::timing
