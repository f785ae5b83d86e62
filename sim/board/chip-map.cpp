#include "board/chip-map.h"

#include <algorithm>
#include <iterator>

namespace velmo::sim {
namespace {

constexpr std::uint32_t kApbSlot = 0x4000;
constexpr std::uint32_t kGpioPort = 0x10000;

// UM10375 Figure 2, in address order. SSP1 (APB slot 22) is on the LPC1313FBD48/01 only, not
// on the LPC1343: its slot is reserved here, as slots 9 to 13, 19 to 21 and 23 to 31 are.
constexpr ChipBlock kBlocks[] = {
    {"I2C", 0x40000000, kApbSlot, "UM10375 Table 216"},
    {"WDT", 0x40004000, kApbSlot, "UM10375 chapter 18"},
    {"UART", 0x40008000, kApbSlot, "UM10375 §12, Table 193"},
    {"CT16B0", 0x4000C000, kApbSlot, "UM10375 §15, Table 253"},
    {"CT16B1", 0x40010000, kApbSlot, "UM10375 §15, Table 254"},
    {"CT32B0", 0x40014000, kApbSlot, "UM10375 §16, Table 269"},
    {"CT32B1", 0x40018000, kApbSlot, "UM10375 §16, Table 270"},
    {"ADC", 0x4001C000, kApbSlot, "UM10375 §20, Table 304"},
    {"USB", 0x40020000, kApbSlot, "UM10375 Figure 2 (LPC1342/43 only)"},
    {"PMU", 0x40038000, kApbSlot, "UM10375 Tables 60 to 63"},
    {"FMC", 0x4003C000, kApbSlot, "UM10375 Table 346"},
    {"SSP0", 0x40040000, kApbSlot, "UM10375 Table 241"},
    {"IOCON", 0x40044000, kApbSlot, "UM10375 Table 95"},
    {"SYSCON", 0x40048000, kApbSlot, "UM10375 Table 7"},
    {"GPIO0", 0x50000000, kGpioPort, "UM10375 Table 148"},
    {"GPIO1", 0x50010000, kGpioPort, "UM10375 Table 148"},
    {"GPIO2", 0x50020000, kGpioPort, "UM10375 Table 148"},
    {"GPIO3", 0x50030000, kGpioPort, "UM10375 Table 148"},
};
static_assert(std::is_sorted(std::begin(kBlocks), std::end(kBlocks),
                             [](const ChipBlock& a, const ChipBlock& b) {
                               return a.base < b.base;
                             }));

}  // namespace

std::span<const ChipBlock> chip_blocks() { return kBlocks; }

const ChipBlock* chip_block_at(std::uint32_t address) {
  // The last block that starts at or below the address.
  const auto after =
      std::upper_bound(std::begin(kBlocks), std::end(kBlocks), address,
                       [](std::uint32_t a, const ChipBlock& block) { return a < block.base; });
  if (after == std::begin(kBlocks)) return nullptr;
  const ChipBlock& block = *std::prev(after);
  return address - block.base < block.size ? &block : nullptr;
}

}  // namespace velmo::sim
