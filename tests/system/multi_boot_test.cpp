// Every boot of a run of several reports as the same boot would on its own: the reset between
// two boots must leave nothing behind (an LED that returns to an input, a half-decoded code).

#include <gtest/gtest.h>

#include "simulator/internals-for-tests.h"
#include "support/system-boot.h"

namespace velmo::sim::systest {
namespace {

class MultiBoot : public ::testing::TestWithParam<Scenario> {};

SimulatorOptions options_of(const Scenario& scenario) {
  SimulatorOptions options;
  options.eeprom_fault = scenario.fault;
  options.strict = true;
  return options;
}

TEST_P(MultiBoot, TheSecondBootIsTheBootOnItsOwn) {
  const Scenario& scenario = GetParam();
  Simulator twice(VELMO_FIRMWARE_ELF, options_of(scenario));
  board_of(twice).eeprom() = initial_eeprom(scenario.stored);
  const BootResult first = twice.boot();
  const Eeprom24xx::Memory between = twice.eeprom();
  const BootResult second = twice.boot();

  Simulator alone(VELMO_FIRMWARE_ELF, options_of(scenario));
  board_of(alone).eeprom() = between;
  const BootResult single = alone.boot();

  ASSERT_TRUE(first.ok()) << first.message;
  EXPECT_EQ(second.cause, single.cause) << second.message;
  EXPECT_EQ(second.time, single.time);
  ASSERT_EQ(second.led_code.has_value(), single.led_code.has_value());
  if (single.led_code) {
    EXPECT_EQ(second.led_code->code, single.led_code->code) << describe(*second.led_code);
    EXPECT_EQ(second.led_code->symbols, single.led_code->symbols);
    EXPECT_EQ(second.led_code->unit, single.led_code->unit);
  }
  EXPECT_EQ(twice.panel(), alone.panel());
  EXPECT_EQ(twice.eeprom(), alone.eeprom());
  EXPECT_EQ(twice.bus_log().i2c.size(), alone.bus_log().i2c.size());
  EXPECT_EQ(twice.bus_log().spi.size(), alone.bus_log().spi.size());
}

INSTANTIATE_TEST_SUITE_P(Table, MultiBoot, ::testing::ValuesIn(boot_table()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmo::sim::systest
