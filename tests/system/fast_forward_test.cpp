// Fast-forward (busy waits and counted loops skipped whole passes at a time) against running
// every instruction, over every scenario of the boot table: the same times, instruction and
// cycle counts, bus traffic, waveforms and panel.

#include <gtest/gtest.h>

#include "simulator/internals-for-tests.h"
#include "support/system-boot.h"
#include "views/trace.h"
#include "views/vcd.h"

namespace velmo::sim::systest {
namespace {

class FastForward : public ::testing::TestWithParam<Scenario> {};

TEST_P(FastForward, GivesTheSameBootsAsRunningEveryInstruction) {
  const Scenario& s = GetParam();
  const Booted& fast = booted(s);
  SimulatorOptions options;
  options.eeprom_fault = s.fault;
  options.sram_fill = kSramFill;
  options.strict = true;
  options.error_rounds = 3;
  options.fast_forward = false;
  Simulator slow(VELMO_FIRMWARE_ELF, options);
  board_of(slow).eeprom() = fast.eeprom_before;
  for (unsigned i = 0; i < s.boots; ++i) {
    const BootResult b = slow.boot();
    const BootResult& a = fast.results[i];
    EXPECT_EQ(a.cause, b.cause) << "boot " << i;
    EXPECT_EQ(a.time, b.time) << "boot " << i;
  }
  Simulator& f = *fast.sim;
  EXPECT_EQ(f.instructions(), slow.instructions());
  EXPECT_EQ(machine_of(f).cycles(), machine_of(slow).cycles());
  EXPECT_GT(machine_of(f).skipped_cycles(), machine_of(f).cycles() / 2);
  EXPECT_EQ(machine_of(slow).skipped_cycles(), 0u);
  EXPECT_EQ(to_vcd(f.bus_log()), to_vcd(slow.bus_log())) << "waveforms";
  EXPECT_EQ(format_trace(f.bus_log()), format_trace(slow.bus_log())) << "bus events";
  EXPECT_EQ(f.panel(), slow.panel());
  EXPECT_EQ(f.eeprom(), slow.eeprom());
  EXPECT_EQ(f.led(), slow.led());
  EXPECT_EQ(f.read_u32("count"), slow.read_u32("count"));
}

INSTANTIATE_TEST_SUITE_P(Table, FastForward, ::testing::ValuesIn(boot_table()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmo::sim::systest
