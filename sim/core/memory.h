#pragma once
// The chip's memories as the core sees them: 32 KB of flash at 0 and 8 KB of SRAM at 0x10000000,
// held here so that the engine, the exception model, a debugger and snapshots all reach the same
// bytes. Accesses by the firmware come through the engine; these are the direct ones.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/image.h"

namespace velmo::sim {

class Memory {
 public:
  Memory() : flash_(kFlashSize, 0xFF), sram_(kSramSize, 0) {}

  std::span<std::uint8_t> flash() { return flash_; }
  std::span<const std::uint8_t> flash() const { return flash_; }
  std::span<std::uint8_t> sram() { return sram_; }
  std::span<const std::uint8_t> sram() const { return sram_; }
  // Counts changes of the flash contents, so that a snapshot copies flash only when it changed.
  std::uint64_t flash_version() const { return flash_version_; }
  void flash_changed() { ++flash_version_; }

  // Bytes of flash or SRAM; false when the range leaves both.
  bool read(std::uint32_t address, std::span<std::uint8_t> out) const;
  // Bytes of SRAM or, with `flash_too`, of flash; false when the range leaves them.
  bool write(std::uint32_t address, std::span<const std::uint8_t> bytes, bool flash_too = false);
  bool read_words(std::uint32_t address, std::span<std::uint32_t> words) const;
  // Words into SRAM only (exception stacking).
  bool write_words(std::uint32_t address, std::span<const std::uint32_t> words);
  // The halfword at `address` is `b .` (a branch to itself).
  bool is_branch_to_self(std::uint32_t address) const;

 private:
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> sram_;
  std::uint64_t flash_version_ = 0;
};

// True when [address, address + size) lies inside [base, base + length).
constexpr bool inside(std::uint32_t address, std::size_t size, std::uint32_t base,
                      std::size_t length) {
  return address >= base && address - base <= length && length - (address - base) >= size;
}

}  // namespace velmo::sim
