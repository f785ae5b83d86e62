/*
 * Decodes one Thumb instruction from its halfwords and works out, from the registers as they stand
 * before it runs, whether it must fault. The groups are tried in a fixed order: multiple, double
 * and exclusive transfers, which need no trap bit, then division, then single loads and stores.
 * The first two groups return as soon as they are recognised, so the later masks meet what these
 * left over. The result is the text of the report; nullopt lets the instruction run.
 */
#include "core/usage-check.h"

#include "core/text.h"

namespace velmo::sim {
namespace {

std::string unaligned(const char* what, std::uint32_t address) {
  return "usage fault (UNALIGNED): " + std::string(what) + " at the unaligned address " +
         hex_upper(address);
}

}  // namespace

std::optional<std::string> usage_fault(std::uint16_t first, std::uint16_t second,
                                       const UsageCheck& check) {
  // 16-bit LDM/STM: Rn in bits 10-8.
  if ((first & 0xF000) == 0xC000) {
    // The registers move as consecutive words, so the base's low two bits decide for the whole
    // list. 0xC802 gives Rn = 0 and, with bit 11 set, LDM.
    const std::uint32_t base = check.reg((first >> 8) & 7);
    if (base & 3u) return unaligned((first & 0x0800) ? "LDM" : "STM", base);
    return std::nullopt;
  }
  if ((first & 0xFE00) == 0xE800) {
    const int rn = first & 0xF;
    if (rn == 15) return std::nullopt;  // literal forms: the PC is word-aligned for them
    const std::uint32_t base = check.reg(rn);
    const bool load = first & 0x0010;
    if ((first & 0xFFC0) == 0xE880 || (first & 0xFFC0) == 0xE900) {  // LDM/STM (IA, DB)
      if (base & 3u) return unaligned(load ? "LDM" : "STM", base);
      return std::nullopt;
    }
    // Bit 6 separates these from LDM/STM. With P and W both clear, U tells the word exclusives (U
    // = 0) from other encodings such as TBB (0xE8D0 | Rn), which need no word-aligned base.
    if ((first & 0xFE40) == 0xE840) {
      const bool p = first & 0x0100;
      const bool w = first & 0x0020;
      const bool u = first & 0x0080;
      if (p || w) {  // LDRD/STRD: the offset is a multiple of 4
        if (base & 3u) return unaligned(load ? "LDRD" : "STRD", base);
      } else if (!u && (base & 3u)) {  // LDREX/STREX
        return unaligned(load ? "LDREX" : "STREX", base);
      }
    }
    return std::nullopt;
  }
  // The mask leaves out bit 5, which tells UDIV (0xFBB0) from SDIV (0xFB90); the divisor is the
  // register in the second halfword's low four bits.
  if (check.divide_trap && (first & 0xFFD0) == 0xFB90 && (second & 0xF0F0) == 0xF0F0) {
    if (check.reg(second & 0xF) == 0) {
      return std::string("usage fault (DIVBYZERO): ") + ((first & 0x0020) ? "UDIV" : "SDIV") +
             " by zero with CCR.DIV_0_TRP set";
    }
    return std::nullopt;
  }
  if (!check.unalign_trap) return std::nullopt;
  const auto trap = [&](const char* what, std::uint32_t address,
                        std::uint32_t size) -> std::optional<std::string> {
    // `size` must be a power of two for this mask: 0x20000002 faults with size 4 (& 3 gives 2) and
    // passes with size 2 (& 1 gives 0).
    if (address & (size - 1)) return unaligned(what, address);
    return std::nullopt;
  };
  const std::uint32_t rn = check.reg((first >> 3) & 7);
  // The field counts units of the access size: 0x6848 has imm5 = 1 and Rn = 1, so its address is
  // r1 + 4.
  const std::uint32_t imm5 = (first >> 6) & 0x1F;
  switch (first & 0xF800) {
    case 0x6000:
    case 0x6800:
      return trap((first & 0x0800) ? "LDR" : "STR", rn + 4 * imm5, 4);
    case 0x8000:
    case 0x8800:
      return trap((first & 0x0800) ? "LDRH" : "STRH", rn + 2 * imm5, 2);
    default:
      break;
  }
  if ((first & 0xF000) == 0x5000) {
    const std::uint32_t address = rn + check.reg((first >> 6) & 7);
    switch ((first >> 9) & 7) {
      case 0:
        return trap("STR", address, 4);
      case 4:
        return trap("LDR", address, 4);
      case 1:
        return trap("STRH", address, 2);
      case 5:
        return trap("LDRH", address, 2);
      case 7:
        return trap("LDRSH", address, 2);
      default:
        return std::nullopt;  // byte accesses are never unaligned
    }
  }
  const int base_reg = first & 0xF;
  // `reg` answers for 0 to 14, so 15 has to leave before the call. A 16-bit instruction that gets
  // this far reads some register too, but matches no case below.
  if (base_reg == 15) return std::nullopt;
  const std::uint32_t address = check.reg(base_reg) + (second & 0xFFF);
  switch (first & 0xFFF0) {
    case 0xF8C0:
      return trap("STR", address, 4);
    case 0xF8D0:
      return trap("LDR", address, 4);
    case 0xF8A0:
      return trap("STRH", address, 2);
    case 0xF8B0:
      return trap("LDRH", address, 2);
    case 0xF9B0:
      return trap("LDRSH", address, 2);
    default:
      return std::nullopt;
  }
}

}  // namespace velmo::sim
