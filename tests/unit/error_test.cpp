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

// One row per code: its group of symbols, how many groups are watched, and the LED levels
// written meanwhile (each lit symbol writes lit then dark; the pause writes nothing). The levels
// end with the next group's first symbol, whose loop ends the run.
struct BlinkCase {
  const char* name;
  std::uint8_t code;
  Steps group;
  int groups;
  std::vector<bool> levels;
};
void PrintTo(const BlinkCase& c, std::ostream* os) { *os << c.name; }

// `pairs` lit-then-dark writes and the lit write of the next symbol.
std::vector<bool> lit_dark(int pairs) {
  std::vector<bool> levels = repeat(std::vector<bool>{true, false}, pairs);
  levels.push_back(true);
  return levels;
}

const Steps kLongShort = {"lit 3", "dark 1", "lit 1", "dark 1", "dark 3"};
const Steps kShortShortShortLong = {"lit 1",  "dark 1", "lit 1",  "dark 1", "lit 1",
                                    "dark 1", "lit 3",  "dark 1", "dark 3"};
const Steps kLongLongLong = {"lit 3", "dark 1", "lit 3", "dark 1", "lit 3", "dark 1", "dark 3"};

class ErrorBlink : public ErrorSignal, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(ErrorBlink, BlinksItsGroupAgainAndAgain) {
  const BlinkCase& c = GetParam();
  install_default();
  EXPECT_EQ(blink(c.code, static_cast<std::size_t>(c.groups) * c.group.size()),
            repeat(c.group, c.groups));
  EXPECT_EQ(led_writes, c.levels);
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorBlink,
                         ::testing::Values(BlinkCase{"Code1LongShortAndPausesForever",
                                                     ERR_ADDR_NACK, kLongShort, 3, lit_dark(2 * 3)},
                                           BlinkCase{"Code2ShortShortShortLong", ERR_DATA_NACK,
                                                     kShortShortShortLong, 2, lit_dark(4 * 2)},
                                           // Codes past the table show long long long.
                                           BlinkCase{"Code3", 3, kLongLongLong, 1, lit_dark(3)},
                                           BlinkCase{"Code16", 16, kLongLongLong, 1, lit_dark(3)},
                                           BlinkCase{"Code255", 255, kLongLongLong, 1,
                                                     lit_dark(3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bus declares no LED register here: a single pin access would fail the test.
TEST_F(ErrorSignal, Code0NeverLightsAndNeverReturns) {
  install_default();
  FakeBus silent;
  EXPECT_EQ(blink(ERR_NONE, 5), repeat(Steps{"dark 3"}, 5));
  EXPECT_TRUE(silent.log().empty());
}

TEST_F(ErrorSignal, WithNoCallbackTheErrorStillBlinks) {
  // Before error_init, and after error_setcb(nullptr): no jump to address 0, no return.
  EXPECT_EQ(blink(ERR_ADDR_NACK, kLongShort.size()), kLongShort);
  install_default();
  error_setcb(nullptr);
  EXPECT_EQ(blink(ERR_ADDR_NACK, kLongShort.size()), kLongShort);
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
