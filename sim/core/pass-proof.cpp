#include "core/pass-proof.h"

#include <optional>

#include "core/thumb-decoder.h"

namespace velmo::sim {

bool pass_repeats_itself(std::span<const std::uint8_t> code, std::uint32_t base, std::uint32_t head,
                         std::uint32_t branch, std::uint64_t instructions) {
  if (head < base || branch < head) return false;
  const auto half = [&](std::uint32_t address) -> std::optional<std::uint16_t> {
    const std::uint64_t at = std::uint64_t{address} - base;
    if (at + 1 >= code.size()) return std::nullopt;
    return static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
  };
  std::uint32_t written = 0;
  std::uint32_t inputs = 0;  // read before the pass writes them
  std::uint64_t count = 0;
  for (std::uint32_t at = head;;) {
    const std::optional<std::uint16_t> first = half(at);
    if (!first) return false;
    std::optional<std::uint16_t> second = std::uint16_t{0};
    if (is_wide(*first)) second = half(at + 2);
    if (!second) return false;
    const ThumbInstruction insn = decode_thumb(at, *first, *second);
    const RegisterUse& use = insn.registers;
    // Only what the decoder knows the effect of, without a store or a write of PC.
    if (!use.known || insn.is_store() || ((use.reads | use.writes) & register_bit::kPc) != 0) {
      return false;
    }
    const bool branches = insn.flow == Flow::CondBranch || insn.flow == Flow::Branch;
    inputs |= use.reads & ~written;
    written |= use.writes;
    ++count;
    if (at == branch) {
      // The pass ends on the branch back, having run every instruction on the way once.
      return branches && count == instructions && (inputs & written) == 0;
    }
    if (branches) return false;  // a branch inside the pass: its path may change
    at += insn.size();
    if (at > branch) return false;
  }
}

}  // namespace velmo::sim
