#include "core/pass-proof.h"

#include <optional>

#include "core/thumb-decoder.h"

namespace velmo::sim {
namespace {

// `at(address)` gives the decoded instruction at `address`, or nullptr where the code does not
// hold the whole of it.
template <class InstructionAt>
bool prove(InstructionAt&& at, std::uint32_t head, std::uint32_t branch,
           std::uint64_t instructions) {
  if (branch < head) return false;
  std::uint32_t written = 0;
  std::uint32_t inputs = 0;  // read before the pass writes them
  std::uint64_t count = 0;
  for (std::uint32_t address = head;;) {
    const ThumbInstruction* insn = at(address);
    if (insn == nullptr) return false;
    const RegisterUse& use = insn->registers;
    // Only what the decoder knows the effect of, without a store or a write of PC.
    if (!use.known || insn->is_store() || ((use.reads | use.writes) & register_bit::kPc) != 0) {
      return false;
    }
    const bool branches = insn->flow == Flow::CondBranch || insn->flow == Flow::Branch;
    inputs |= use.reads & ~written;
    written |= use.writes;
    ++count;
    if (address == branch) {
      // The pass ends on the branch back, having run every instruction on the way once.
      return branches && count == instructions && (inputs & written) == 0;
    }
    if (branches) return false;  // a branch inside the pass: its path may change
    address += insn->size();
    if (address > branch) return false;
  }
}

}  // namespace

bool pass_repeats_itself(std::span<const std::uint8_t> code, std::uint32_t base, std::uint32_t head,
                         std::uint32_t branch, std::uint64_t instructions) {
  if (head < base) return false;
  const auto half = [&](std::uint32_t address) -> std::optional<std::uint16_t> {
    const std::uint64_t at = std::uint64_t{address} - base;
    if (at + 1 >= code.size()) return std::nullopt;
    return static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
  };
  ThumbInstruction decoded;
  const auto at = [&](std::uint32_t address) -> const ThumbInstruction* {
    const std::optional<std::uint16_t> first = half(address);
    if (!first) return nullptr;
    std::optional<std::uint16_t> second = std::uint16_t{0};
    if (is_wide(*first)) second = half(address + 2);
    if (!second) return nullptr;
    decoded = decode_thumb(address, *first, *second);
    return &decoded;
  };
  return prove(at, head, branch, instructions);
}

bool pass_repeats_itself(CodeCache& code, std::uint32_t head, std::uint32_t branch,
                         std::uint64_t instructions) {
  const auto at = [&](std::uint32_t address) -> const ThumbInstruction* {
    if (!code.covers(address)) return nullptr;
    const ThumbInstruction& insn = code.instruction(address);
    return code.covers(address + insn.size() - 1) ? &insn : nullptr;
  };
  return prove(at, head, branch, instructions);
}

}  // namespace velmo::sim
