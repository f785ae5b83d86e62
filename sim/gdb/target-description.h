#pragma once
// What the GDB server tells GDB about the chip: the registers (target.xml) and the memories
// (the memory map), and how GDB's register numbers map to the core's.
//
// Registers: the org.gnu.gdb.arm.m-profile feature, r0 to r12, sp, lr, pc, then xpsr, 32 bits
// each; xpsr keeps the number 25 that GDB's own description gives it (the place of the old FPA
// registers lies between), so `p 19` reads it, and `g` carries the 17 registers in that order
// (the GDB manual, "ARM Features" and "Target Description Format"). Memory: flash 0x0 to 0x8000
// in 4 KB erase blocks, SRAM 0x1000_0000 to 0x1000_2000 (UM10375 Table 3, Fig 2; the GDB
// manual, "Memory Map Format"), and the APB, AHB and private peripheral buses as RAM, because GDB
// refuses any access outside the map (its `mem inaccessible-by-default` is on); the boot ROM is
// not modelled and not listed.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine.h"

namespace velmo::sim::gdb {

inline constexpr unsigned kGdbRegisterCount = 17;  // in the `g` packet
inline constexpr unsigned kGdbXpsrNumber = 25;
inline constexpr std::uint32_t kFlashBlockSize = 0x1000;

std::string_view target_xml();
std::string_view memory_map_xml();

// GDB's register number -> the core's; nullopt for a number the description does not name.
std::optional<CoreReg> core_register(unsigned gdb_number);
// The core register at position `index` (0 to 16) of the `g` packet.
CoreReg g_packet_register(unsigned index);

}  // namespace velmo::sim::gdb
