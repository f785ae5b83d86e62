// Reading the blinked error code back from the LED's level history.

#include <gtest/gtest.h>

#include "simulator/led-code.h"

namespace velmo::sim {
namespace {

constexpr PinCode kLed = 0x30;
constexpr Ticks kUnit = 1000;

// The LED history of `rounds` repetitions of `symbols` starting at `start`, with a little
// overhead on every period as the firmware's loops add.
std::vector<PinChange> blink(const std::vector<Flash>& symbols, int rounds, Ticks start = 5000) {
  std::vector<PinChange> pins{{0, kLed, false}};
  Ticks t = start;
  for (int r = 0; r < rounds; ++r) {
    for (Flash f : symbols) {
      pins.push_back({t, kLed, true});
      t += (f == Flash::Long ? 3 : 1) * kUnit + 7;
      pins.push_back({t, kLed, false});
      t += kUnit + 5;
    }
    t += 3 * kUnit + 5;
  }
  return pins;
}

TEST(LedCodeTest, DecodesTheFirmwaresCodesAndCountsRounds) {
  for (unsigned code : {1u, 2u}) {
    const std::vector<Flash> symbols = *led_code_symbols(code);
    const std::vector<PinChange> pins = blink(symbols, 3);
    const auto decoded = decode_led_code(pins, kLed, pins.back().time + 10 * kUnit);
    ASSERT_TRUE(decoded) << code;
    EXPECT_EQ(decoded->symbols, symbols);
    EXPECT_EQ(decoded->code, code);
    EXPECT_EQ(decoded->rounds, 3u);
    EXPECT_EQ(describe(*decoded), "error code " + std::to_string(code) + " (" +
                                      describe_flashes(symbols) + "), 3 rounds");
  }
  EXPECT_EQ(describe_flashes(*led_code_symbols(2)), "short short short long");
}

TEST(LedCodeTest, AGroupCountsOnceItsLongGapHasPassed) {
  const std::vector<PinChange> pins = blink({Flash::Long, Flash::Short}, 2);
  const Ticks last_off = pins.back().time;
  // Right after the last flash the second group is not complete: one round.
  EXPECT_EQ(decode_led_code(pins, kLed, last_off + kUnit)->rounds, 1u);
  EXPECT_EQ(decode_led_code(pins, kLed, last_off + 3 * kUnit)->rounds, 2u);
  // Before the first group has ended there is no code at all.
  EXPECT_FALSE(decode_led_code(std::span(pins).first(4), kLed, pins[3].time + kUnit));
}

TEST(LedCodeTest, OtherPatternsAndOtherPinsAreNotAnErrorCode) {
  const std::vector<PinChange> pins = blink({Flash::Long, Flash::Long}, 3);
  const auto decoded = decode_led_code(pins, kLed, pins.back().time + 10 * kUnit);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->code);
  EXPECT_EQ(describe(*decoded), "unknown code (long long), 3 rounds");
  EXPECT_FALSE(decode_led_code(pins, 0x19, pins.back().time + 10 * kUnit));
  const std::vector<PinChange> steady{{100, kLed, true}};
  EXPECT_FALSE(decode_led_code(steady, kLed, 1000000));
}

}  // namespace
}  // namespace velmo::sim
