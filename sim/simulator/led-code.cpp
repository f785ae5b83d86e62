/*
 * Turns the pin history of a blinking LED into an error code and into words for it. Decoding goes
 * from pin changes to lit and dark periods, takes the shortest as the time unit, splits the
 * flashes into groups at long gaps and looks the newest group up in the known codes. Nothing is
 * kept between calls, so each decode needs the whole history.
 */
#include "simulator/led-code.h"

#include <algorithm>

namespace velmo::sim {
namespace {

struct Period {
  Ticks begin;
  Ticks end;
  bool lit;
  Ticks length() const { return end - begin; }
};

// The firmware's codes, index = code.
const std::vector<std::vector<Flash>>& known_codes() {
  static const std::vector<std::vector<Flash>> codes = {
      {},
      {Flash::Long, Flash::Short},
      {Flash::Short, Flash::Short, Flash::Short, Flash::Long},
  };
  return codes;
}

}  // namespace

std::optional<std::vector<Flash>> led_code_symbols(unsigned code) {
  if (code == 0 || code >= known_codes().size()) return std::nullopt;
  return known_codes()[code];
}

std::optional<LedCode> decode_led_code(std::span<const PinChange> pins, PinCode led, Ticks now) {
  // The level history as periods; the LED is dark until its pin is first driven high.
  std::vector<Period> periods;
  bool level = false;
  Ticks since = 0;
  for (const PinChange& change : pins) {
    // Dropping a change that repeats the current level makes lit and dark periods alternate.
    if (change.pin != led || change.level == level || change.time > now) continue;
    periods.push_back({since, change.time, level});
    level = change.level;
    since = change.time;
  }
  periods.push_back({since, now, level});

  // Only lit periods that have ended, and the dark periods between two of them, give the unit.
  const auto first_lit =
      std::find_if(periods.begin(), periods.end(), [](const Period& p) { return p.lit; });
  if (first_lit == periods.end()) return std::nullopt;
  std::vector<Period> blink(first_lit, periods.end());
  if (blink.back().lit) blink.pop_back();  // still lit: its length is not known yet
  if (blink.size() < 2) return std::nullopt;
  Ticks unit = 0;
  // The last period is left out: it is a dark one still running, or one cut off from its following
  // flash by the pop above.
  for (std::size_t i = 0; i + 1 < blink.size(); ++i) {
    if (blink[i].length() != 0 && (unit == 0 || blink[i].length() < unit)) unit = blink[i].length();
  }
  if (unit == 0) return std::nullopt;

  std::vector<std::vector<Flash>> groups;
  std::vector<Flash> current;
  // With a unit of 100, a flash of 300 is long and one of 200 short; a gap of 300 ends the group
  // (600 > 500), one of 200 does not. Flashes not yet followed by such a gap stay in `current` and
  // are not counted.
  for (const Period& p : blink) {
    if (p.lit) {
      current.push_back(p.length() > 2 * unit ? Flash::Long : Flash::Short);
    } else if (2 * p.length() > 5 * unit && !current.empty()) {
      groups.push_back(current);
      current.clear();
    }
  }
  if (groups.empty()) return std::nullopt;

  LedCode code;
  code.symbols = groups.back();
  code.unit = unit;
  // Counts back from the newest group to the first that differs: A, B, B steps twice.
  for (auto it = groups.rbegin(); it != groups.rend() && *it == code.symbols; ++it) ++code.rounds;
  const auto& codes = known_codes();
  for (unsigned c = 1; c < codes.size(); ++c) {
    if (codes[c] == code.symbols) code.code = c;
  }
  return code;
}

std::string describe_flashes(const std::vector<Flash>& symbols) {
  std::string text;
  for (Flash f : symbols) {
    if (!text.empty()) text += ' ';
    text += f == Flash::Long ? "long" : "short";
  }
  return text;
}

std::string describe(const LedCode& code) {
  std::string text = code.code ? "error code " + std::to_string(*code.code) : "unknown code";
  text += " (" + describe_flashes(code.symbols) + "), " + std::to_string(code.rounds) +
          (code.rounds == 1 ? " round" : " rounds");
  return text;
}

}  // namespace velmo::sim
