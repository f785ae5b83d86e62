#pragma once
// The LPC1343's on-chip blocks where its memory map places them (UM10375 §2.2, Figure 2): each
// APB block in a 16 KB slot from 0x40000000, the four GPIO ports on the AHB from 0x50000000.
// One table of names and bases, which the board reads for the blocks that no device models
// (board/left-out-blocks.h) and the guide's model table lists; which blocks have a model is the
// device list's to say (board/devices.cpp), not this table's.

#include <cstdint>
#include <span>
#include <string_view>

namespace velmo::sim {

struct ChipBlock {
  std::string_view name;  // as the manual names the block: "USB"
  std::uint32_t base;
  std::uint32_t size;
  std::string_view manual;  // where the user manual gives its registers
};

std::span<const ChipBlock> chip_blocks();
// The block whose registers `address` lies among, or nullptr (a reserved slot, or no
// peripheral space at all).
const ChipBlock* chip_block_at(std::uint32_t address);

}  // namespace velmo::sim
