#pragma once
// Tells from a loop's instructions that its pass, given the same loaded values, always ends in
// the same state: then one clean pass of a busy wait shows what every later one does, and the
// run loop need not run a second pass and compare the registers after it.
//
// The pass must be straight-line code from the loop's head to the branch back to it, made only
// of loads, register arithmetic, compares and the branch (no store, no stack, no IT block, no
// write of PC before the branch), and every register or flag that it reads before writing it
// must be one that it never writes. Its end state is then a function of registers that do not
// change and of the values it loads; those cannot change while no access with an effect, no
// event and no exception comes between passes, which the busy-wait detector checks. What each
// instruction reads and writes comes from the decoder (core/thumb-decoder.h).

#include <array>
#include <cstdint>
#include <span>

#include "core/code-cache.h"

namespace velmo::sim {

// `code` holds the bytes from address `base` on; the loop's head is at `head` and its last
// instruction, the branch back, at `branch`; the pass ran `instructions` instructions.
bool pass_repeats_itself(std::span<const std::uint8_t> code, std::uint32_t base, std::uint32_t head,
                         std::uint32_t branch, std::uint64_t instructions);
// The same for the flash's code as `code` holds it decoded.
bool pass_repeats_itself(CodeCache& code, std::uint32_t head, std::uint32_t branch,
                         std::uint64_t instructions);

// The answers for code that stays put (the flash between programmings): a wait is looked at
// once per byte a driver sends, its code only once. Emptied when the code changes (with the
// code's own cache).
class PassProofCache {
 public:
  bool repeats_itself(CodeCache& code, std::uint32_t head, std::uint32_t branch,
                      std::uint64_t instructions) {
    Entry& e = entries_[(head >> 1) % kEntries];
    if (!e.valid || e.head != head || e.branch != branch || e.instructions != instructions) {
      e = {head, branch, instructions, pass_repeats_itself(code, head, branch, instructions), true};
    }
    return e.proven;
  }
  void clear() { entries_ = {}; }

 private:
  static constexpr std::size_t kEntries = 16;
  struct Entry {
    std::uint32_t head = 0;
    std::uint32_t branch = 0;
    std::uint64_t instructions = 0;
    bool proven = false;
    bool valid = false;
  };
  std::array<Entry, kEntries> entries_{};
};

}  // namespace velmo::sim
