/*
 * Copies bytes between callers and the flash and SRAM vectors, whole range or nothing: a range
 * that crosses the end of its memory fails before a byte moves. The word forms and the branch test
 * go through the byte forms and keep the same bounds.
 */
#include "core/memory.h"

#include <cstring>

namespace velmo::sim {

bool Memory::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (inside(address, out.size(), kFlashBase, flash_.size())) {
    std::memcpy(out.data(), flash_.data() + (address - kFlashBase), out.size());
    return true;
  }
  if (inside(address, out.size(), kSramBase, sram_.size())) {
    std::memcpy(out.data(), sram_.data() + (address - kSramBase), out.size());
    return true;
  }
  return false;
}

bool Memory::write(std::uint32_t address, std::span<const std::uint8_t> bytes, bool flash_too) {
  if (inside(address, bytes.size(), kSramBase, sram_.size())) {
    std::memcpy(sram_.data() + (address - kSramBase), bytes.data(), bytes.size());
    return true;
  }
  if (flash_too && inside(address, bytes.size(), kFlashBase, flash_.size())) {
    std::memcpy(flash_.data() + (address - kFlashBase), bytes.data(), bytes.size());
    // Counted even when the bytes written equal the old ones.
    flash_changed();
    return true;
  }
  return false;
}

bool Memory::read_words(std::uint32_t address, std::span<std::uint32_t> words) const {
  // Words keep the host's byte order, which matches the core's memory on a little-endian host.
  return read(address, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(words.data()),
                                               words.size_bytes()));
}

bool Memory::write_words(std::uint32_t address, std::span<const std::uint32_t> words) {
  return write(address,
               std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(words.data()),
                                             words.size_bytes()));
}

bool Memory::is_branch_to_self(std::uint32_t address) const {
  // Offset field 0x7FE is -2 halfwords, so -4 bytes from a PC that reads as address + 4.
  constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // b .
  std::uint16_t half = 0;
  std::uint8_t bytes[2];
  // Bit 0 is not masked, so a Thumb address must have it cleared first.
  if (!read(address, bytes)) return false;
  std::memcpy(&half, bytes, 2);
  return half == kBranchToSelf;
}

}  // namespace velmo::sim
