#include "core/usage-check.h"

#include "core/text.h"

namespace velmo::sim {
namespace {

std::string unaligned(const char* what, std::uint32_t address) {
  return "usage fault (UNALIGNED): " + std::string(what) + " at the unaligned address " +
         hex_upper(address);
}

// The registers an access names are general registers (PC only as a literal's base).
bool general(std::uint8_t r) { return r < 15 || r == kNoRegister; }

}  // namespace

std::optional<std::string> usage_fault(const ThumbInstruction& instruction,
                                       const UsageCheck& check) {
  const std::uint8_t classes = instruction.timing.usage;
  const MemoryAccess& a = instruction.access;
  const auto read = [&](std::uint8_t r) { return check.reg(r); };
  const bool checkable = a.kind != AccessKind::None && general(a.base) && general(a.index);
  if ((classes & usage_class::kAlways) != 0 && checkable && a.kind != AccessKind::Single) {
    // LDM and STM from their base; LDRD, STRD and the exclusives at their address, aligned to
    // the size of each transfer.
    const std::uint32_t address = a.kind == AccessKind::Multiple ? read(a.base) : a.address(read);
    if ((address & (a.size - 1u)) != 0) return unaligned(a.name, address);
    return std::nullopt;
  }
  if ((classes & usage_class::kDivide) != 0) {
    if (check.divide_trap && instruction.divisor != kNoRegister &&
        check.reg(instruction.divisor) == 0) {
      return std::string("usage fault (DIVBYZERO): ") + a.name + " by zero with CCR.DIV_0_TRP set";
    }
    return std::nullopt;
  }
  if (!check.unalign_trap || (classes & usage_class::kUnaligned) == 0 || !checkable ||
      a.kind != AccessKind::Single || a.size < 2) {
    return std::nullopt;
  }
  const std::uint32_t address = a.address(read);
  if ((address & (a.size - 1u)) != 0) return unaligned(a.name, address);
  return std::nullopt;
}

}  // namespace velmo::sim
