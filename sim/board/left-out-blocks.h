#pragma once
// The blocks of the chip's memory map (board/chip-map.h) that no device models: the first
// access to each is one report, of Unimplemented severity, that names the block and its base
// ("USB (0x40020000) is not modelled: read of USB + 0x004") and ends a --strict run
// (Diagnostics::report()'s ends_strict). Reads give 0 and writes are dropped, as on a block whose
// model answers nothing; later accesses to the block are not reported again.

#include <bitset>
#include <cstdint>
#include <string>

#include "core/diagnostics.h"

namespace velmo::sim {

class LeftOutBlocks {
 public:
  static constexpr std::size_t kMaxBlocks = 32;

  // An access where no device claims the address: true when the chip's map has a block there
  // (the access is its, and the first to it is reported), false for an address where the chip
  // has none.
  bool read(std::uint32_t address, Diagnostics& diagnostics);
  bool write(std::uint32_t address, std::uint32_t value, Diagnostics& diagnostics);
  // "USB + 0x004" for an address in a block of the chip's map, or empty.
  static std::string describe(std::uint32_t address);
  // A chip reset: the next access to each block is reported again.
  void reset() { reported_.reset(); }

 private:
  bool access(std::uint32_t address, const std::string& what, Diagnostics& diagnostics);
  std::bitset<kMaxBlocks> reported_;  // by the block's index in chip_blocks()
};

}  // namespace velmo::sim
