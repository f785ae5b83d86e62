/*
 * Supplies the fixed XML texts that describe the chip to GDB and translates register numbers to
 * the core's. The numbers in the register text and the two mapping functions must agree, or GDB
 * shows values under the wrong names.
 */
#include "gdb/target-description.h"

namespace velmo::sim::gdb {

// A register without a regnum takes the number after its predecessor, so r0 to pc are 0 to 15 and
// xpsr needs its explicit 25.
std::string_view target_xml() {
  return R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32" regnum="0"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32" regnum="25"/>
  </feature>
</target>
)";
}

// The block size repeats kFlashBlockSize and must change with it.
std::string_view memory_map_xml() {
  return R"(<?xml version="1.0"?>
<!DOCTYPE memory-map PUBLIC "+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" "http://sourceware.org/gdb/gdb-memory-map.dtd">
<memory-map>
  <memory type="flash" start="0x0" length="0x8000">
    <property name="blocksize">0x1000</property>
  </memory>
  <memory type="ram" start="0x10000000" length="0x2000"/>
  <memory type="ram" start="0x40000000" length="0x80000"/>
  <memory type="ram" start="0x50000000" length="0x200000"/>
  <memory type="ram" start="0xe0000000" length="0x100000"/>
</memory-map>
)";
}

std::optional<CoreReg> core_register(unsigned gdb_number) {
  // The cast relies on CoreReg numbering r0 to pc from 0 to 15; 16 to 24 are refused.
  if (gdb_number <= 15) return static_cast<CoreReg>(gdb_number);
  if (gdb_number == kGdbXpsrNumber) return CoreReg::Xpsr;
  return std::nullopt;
}

CoreReg g_packet_register(unsigned index) {
  return index <= 15 ? static_cast<CoreReg>(index) : CoreReg::Xpsr;
}

}  // namespace velmo::sim::gdb
