// Fatal errors on the LED: the blink pattern as a timeline of LED levels and busy-loop units, the
// LED set-up, and the callback rules.
#include "lib/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "busy-loop.h"
#include "fake-bus.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080;
constexpr std::uint32_t IOCON_PIO3_0 = 0x40044084;
constexpr std::uint32_t LED_DATA = 0x50033FFC;  // port 3
constexpr std::uint32_t LED_DIR = 0x50038000;
constexpr std::uint32_t UNIT_ROUNDS = 50000;

using Steps = std::vector<std::string>;

// `groups` repetitions of one group.
template <class T>
std::vector<T> repeat(const std::vector<T>& group, int groups) {
  std::vector<T> out;
  for (int i = 0; i < groups; ++i) out.insert(out.end(), group.begin(), group.end());
  return out;
}

class ErrorSignal : public ::testing::Test {
 protected:
  ErrorSignal() {
    bus.reg(LED_DATA, 0).reg(LED_DIR, 0);
    error_setcb(nullptr);
  }
  ~ErrorSignal() override { error_setcb(nullptr); }

  // Runs error_set until `loops` busy loops have been seen, then returns the timeline's steps.
  Steps blink(std::uint8_t code, std::size_t loops) {
    BlinkTimeline timeline(bus, LED_DATA, 0, UNIT_ROUNDS, loops);
    EXPECT_THROW(error_set(code), LoopsSpent) << "error_set returned";
    led_writes = timeline.led_writes();
    return timeline.steps();
  }

  void install_default() {
    bus.reg(SYSAHBCLKCTRL, 0x1005F).reg(IOCON_PIO3_0, 0xD0);
    error_init();
    bus.clear_log();
  }

  FakeBus bus;
  std::vector<bool> led_writes;
};

TEST_F(ErrorSignal, Code1BlinksLongShortAndPausesForever) {
  install_default();
  const Steps group = {"lit 3", "dark 1", "lit 1", "dark 1", "dark 3"};
  EXPECT_EQ(blink(ERR_ADDR_NACK, 3 * group.size()), repeat(group, 3));
  std::vector<bool> levels = repeat(std::vector<bool>{true, false}, 6);
  levels.push_back(true);  // the fourth group's first symbol, whose loop ended the run
  EXPECT_EQ(led_writes, levels);
}

TEST_F(ErrorSignal, Code2BlinksShortShortShortLong) {
  install_default();
  const Steps group = {"lit 1",  "dark 1", "lit 1",  "dark 1", "lit 1",
                       "dark 1", "lit 3",  "dark 1", "dark 3"};
  EXPECT_EQ(blink(ERR_DATA_NACK, 2 * group.size()), repeat(group, 2));
}

// The bus declares no LED register here: a single pin access would fail the test.
TEST_F(ErrorSignal, Code0NeverLightsAndNeverReturns) {
  install_default();
  FakeBus silent;
  EXPECT_EQ(blink(ERR_NONE, 5), repeat(Steps{"dark 3"}, 5));
  EXPECT_TRUE(silent.log().empty());
}

TEST_F(ErrorSignal, CodesPastTheTableShowLongLongLong) {
  install_default();
  const Steps group = {"lit 3", "dark 1", "lit 3", "dark 1", "lit 3", "dark 1", "dark 3"};
  for (const std::uint8_t code : {3, 16, 255}) {
    EXPECT_EQ(blink(code, group.size()), group) << "code " << int{code};
  }
}

TEST_F(ErrorSignal, WithNoCallbackTheErrorStillBlinks) {
  // Before error_init, and after error_setcb(nullptr): no jump to address 0, no return.
  const Steps group = {"lit 3", "dark 1", "lit 1", "dark 1", "dark 3"};
  EXPECT_EQ(blink(ERR_ADDR_NACK, group.size()), group);
  install_default();
  error_setcb(nullptr);
  EXPECT_EQ(blink(ERR_ADDR_NACK, group.size()), group);
}

TEST_F(ErrorSignal, InitDrivesTheLedLowAsAnOutputThenInstallsTheBlinker) {
  bus.reg(SYSAHBCLKCTRL, 0x1001F).reg(IOCON_PIO3_0, 0xD1).reg(LED_DATA, 0xFFF);
  error_init();
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(SYSAHBCLKCTRL, 0x1001F), W(SYSAHBCLKCTRL, 0x1005F),
                                            R(IOCON_PIO3_0, 0xD1), W(IOCON_PIO3_0, 0xD0),
                                            R(LED_DATA, 0xFFF), W(LED_DATA, 0xFFE), R(LED_DIR, 0),
                                            W(LED_DIR, 1), R(LED_DATA, 0xFFE), W(LED_DATA, 0xFFE),
                                            R(LED_DIR, 1), W(LED_DIR, 1)}));
  bus.clear_log();
  EXPECT_EQ(blink(ERR_DATA_NACK, 1), Steps{"lit 1"});
}

class Calls {
 public:
  static void first(std::uint8_t code) { log().push_back("first " + std::to_string(code)); }
  static void second(std::uint8_t code) { log().push_back("second " + std::to_string(code)); }
  static std::vector<std::string>& log() {
    static std::vector<std::string> calls;
    return calls;
  }
};

TEST_F(ErrorSignal, ACallbackThatReturnsLetsErrorSetReturn) {
  Calls::log().clear();
  error_setcb(Calls::first);
  error_setcb(Calls::second);
  error_set(ERR_DATA_NACK);
  error_set(7);
  EXPECT_EQ(Calls::log(), (std::vector<std::string>{"second 2", "second 7"}));
}

}  // namespace
}  // namespace velmo::test
