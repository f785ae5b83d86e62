// The error blinker as a scope on the LED sees it. Once the EEPROM driver gives up, the LED blinks
// the error code for ever, and every lit and dark period is a whole number of one unit: code 1 is
// lit 3, dark 1, lit 1, dark 4 units; code 2 is lit 1, dark 1 (three times), lit 3, dark 4. The
// unit is measured off the one-unit periods, and each period must be its number of units within
// 1 %: a wait that runs another loop than the others (a 4-unit gap of 3.4 units) fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "board/wiring.h"
#include "simulator/simulator.h"
#include "support/bus-view.h"

namespace velmo::sim::systest {
namespace {

constexpr double kTolerance = 0.01;
constexpr unsigned kGroups = 6;  // groups blinked before the boot ends

struct BlinkCase {
  std::string name;
  I2cFault fault;
  unsigned code;
  std::vector<int> units;  // one group: lit, dark, lit, dark ...
};
// For test names and messages: the case's name.
void PrintTo(const BlinkCase& c, std::ostream* out) { *out << c.name; }

class Blink : public ::testing::TestWithParam<BlinkCase> {
 protected:
  // The LED's lit and dark periods, from its first flash to its last change.
  static std::vector<Ticks> periods(const BusLog& log) {
    const std::vector<PinChange> changes = pin_history(log, kPinLed);
    const auto first_flash =
        std::find_if(changes.begin(), changes.end(), [](const PinChange& c) { return c.level; });
    std::vector<Ticks> out;
    for (auto it = first_flash; it != changes.end() && std::next(it) != changes.end(); ++it) {
      out.push_back(std::next(it)->time - it->time);
    }
    return out;
  }
};

TEST_P(Blink, EveryLitAndDarkPeriodIsAWholeNumberOfOneUnit) {
  const BlinkCase& c = GetParam();
  SimulatorOptions options;
  options.eeprom_fault = c.fault;
  options.strict = true;
  options.error_rounds = kGroups;
  Simulator sim(VELMO_FIRMWARE_ELF, options);
  const BootResult result = sim.boot();
  ASSERT_EQ(result.cause, StopCause::ErrorCode) << result.message;
  ASSERT_TRUE(result.led_code.has_value());
  ASSERT_EQ(result.led_code->code, c.code) << describe(*result.led_code);

  const std::vector<Ticks> lengths = periods(sim.bus_log());
  const std::size_t group = c.units.size();
  ASSERT_GE(lengths.size(), (kGroups - 1) * group) << "fewer complete groups than blinked";

  // One unit: the mean of the periods that are one unit long, lit and dark alike.
  std::vector<Ticks> ones;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (c.units[i % group] == 1) ones.push_back(lengths[i]);
  }
  ASSERT_FALSE(ones.empty());
  const double unit = static_cast<double>(std::accumulate(ones.begin(), ones.end(), Ticks{0})) /
                      static_cast<double>(ones.size());

  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const int want = c.units[i % group];
    const double got = static_cast<double>(lengths[i]) / unit;
    EXPECT_NEAR(got, want, kTolerance * want)
        << (i % 2 == 0 ? "lit" : "dark") << " period " << i << " of group " << i / group << ": "
        << to_ms(lengths[i]) << " ms is " << got << " units, not " << want;
  }
  std::cout << c.name << ": unit " << unit / kTicksPerMs << " ms over " << lengths.size()
            << " periods\n";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Blink,
    ::testing::Values(BlinkCase{"AbsentEepromCode1", I2cFault::absent(), 1, {3, 1, 1, 4}},
                      BlinkCase{
                          "WordAddressNackCode2", I2cFault::nack(1), 2, {1, 1, 1, 1, 1, 1, 3, 4}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmo::sim::systest
