// Reading the blinked error code back from the LED's level history.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "firmware/led-code.h"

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

// The decoding done over the whole history at once, as a reference: the periods, the unit as the
// shortest one but the last, the groups split at dark periods of more than 2.5 units.
std::optional<LedCode> decode_whole(const std::vector<std::pair<Ticks, bool>>& changes, Ticks now) {
  struct Period {
    Ticks length;
    bool lit;
  };
  std::vector<Period> periods;
  bool level = false;
  Ticks since = 0;
  for (const auto& [time, to] : changes) {
    if (to == level) continue;
    periods.push_back({time - since, level});
    level = to;
    since = time;
  }
  periods.push_back({now - since, level});
  auto first = std::find_if(periods.begin(), periods.end(), [](const Period& p) { return p.lit; });
  if (first == periods.end()) return std::nullopt;
  std::vector<Period> blink(first, periods.end());
  if (blink.back().lit) blink.pop_back();
  if (blink.size() < 2) return std::nullopt;
  Ticks unit = 0;
  for (std::size_t i = 0; i + 1 < blink.size(); ++i) {
    if (blink[i].length != 0 && (unit == 0 || blink[i].length < unit)) unit = blink[i].length;
  }
  if (unit == 0) return std::nullopt;
  std::vector<std::vector<Flash>> groups;
  std::vector<Flash> current;
  for (const Period& p : blink) {
    if (p.lit) {
      current.push_back(p.length > 2 * unit ? Flash::Long : Flash::Short);
    } else if (2 * p.length > 5 * unit && !current.empty()) {
      groups.push_back(current);
      current.clear();
    }
  }
  if (groups.empty()) return std::nullopt;
  LedCode code;
  code.symbols = groups.back();
  code.unit = unit;
  for (auto it = groups.rbegin(); it != groups.rend() && *it == code.symbols; ++it) ++code.rounds;
  return code;
}

// Fed one change at a time, the decoder reads what a decoding of the whole history reads, at
// every change and between changes, for the firmware's codes and for random blinking.
TEST(LedCodeTest, TheIncrementalDecoderReadsWhatTheWholeHistoryReads) {
  std::uint64_t state = 12345;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::pair<Ticks, bool>> changes;
    LedCodeDecoder decoder;
    Ticks t = next() % 1000;
    bool level = false;
    for (int i = 0; i < 60; ++i) {
      // Mostly the firmware's units (1, 3, 4 of 500 ticks), now and then anything.
      const Ticks units[] = {1, 1, 3, 4};
      t += (round % 3 == 0) ? 1 + next() % 3000 : 500 * units[next() % 4];
      level = (next() % 8 == 0) ? level : !level;
      changes.emplace_back(t, level);
      decoder.add(t, level);
      for (Ticks later : {Ticks{0}, Ticks{700}, Ticks{5000}}) {
        const auto want = decode_whole(changes, t + later);
        const auto have = decoder.code(t + later);
        ASSERT_EQ(have.has_value(), want.has_value()) << "round " << round << " change " << i;
        if (!want) continue;
        ASSERT_EQ(have->symbols, want->symbols) << "round " << round << " change " << i;
        ASSERT_EQ(have->rounds, want->rounds) << "round " << round << " change " << i;
        ASSERT_EQ(have->unit, want->unit) << "round " << round << " change " << i;
      }
    }
  }
}

}  // namespace
}  // namespace velmo::sim
