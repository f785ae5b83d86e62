/*
 * Answers accesses to blocks that the chip's map has but no device claims. Reads and writes each
 * word their access and hand it to one shared routine, which looks up the address, reports a
 * block's first access and marks it in a bit set, so that a polling loop gives one report.
 */
#include "board/left-out-blocks.h"

#include "board/chip-map.h"
#include "core/text.h"

namespace velmo::sim {

bool LeftOutBlocks::read(std::uint32_t address, Diagnostics& diagnostics) {
  return access(address, "read of ", diagnostics);
}

bool LeftOutBlocks::write(std::uint32_t address, std::uint32_t value, Diagnostics& diagnostics) {
  return access(address, "write of " + hex_upper(value) + " to ", diagnostics);
}

std::string LeftOutBlocks::describe(std::uint32_t address) {
  const ChipBlock* block = chip_block_at(address);
  if (block == nullptr) return {};
  return std::string(block->name) + " + " + hex(address - block->base, 3);
}

bool LeftOutBlocks::access(std::uint32_t address, const std::string& what,
                           Diagnostics& diagnostics) {
  const ChipBlock* block = chip_block_at(address);
  if (block == nullptr) return false;
  // chip_block_at() points into the table that chip_blocks() spans, so the difference is the
  // entry's index: USB, the ninth entry, gives 8.
  const auto index = static_cast<std::size_t>(block - chip_blocks().data());
  if (index < kMaxBlocks && !reported_.test(index)) {
    reported_.set(index);
    diagnostics.report(Severity::Unimplemented, "chip",
                       std::string(block->name) + " (" + hex(block->base, 8) +
                           ") is not modelled: " + what + describe(address) +
                           "; reads give 0, writes are dropped",
                       true);
  }
  return true;
}

}  // namespace velmo::sim
