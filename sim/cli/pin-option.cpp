/*
 * Turns the text of one --pin option into a PinInput, or throws std::invalid_argument naming the
 * part that is wrong. The text is cut at the first '=' and then at the first '@'; the name, the
 * level and the time are checked in that order, so the first bad part decides the message. The
 * time helper reports failure as nullopt, and the caller adds the option's text.
 */
#include "cli/pin-option.h"

#include <cmath>
#include <stdexcept>
#include <string_view>

#include "core/text.h"
#include "models/gpio.h"

namespace velmo::sim::cli {
namespace {

constexpr const char* kForm =
    " (NAME=LEVEL[@TIME]: PIO0_1=0@250ms; LEVEL 0, 1 or z; TIME in ms, us, ns or s)";

// "250ms", "1.5s", "300us", "1500ns" or "250" (ms) as ticks, at most an hour.
std::optional<Ticks> parse_time(std::string_view text) {
  struct Unit {
    std::string_view suffix;
    double ticks;
  };
  // The first suffix that matches decides, so "s" has to follow the others: tried first, it would
  // cut "250ms" to "250m" and refuse it. The empty suffix matches any text and so stands last.
  static constexpr Unit kUnits[] = {{"ms", kTicksPerMs},
                                    {"us", kTicksPerUs},
                                    {"ns", kTicksPerUs / 1000.0},
                                    {"s", kTicksPerSecond},
                                    {"", kTicksPerMs}};
  for (const Unit& u : kUnits) {
    if (!text.ends_with(u.suffix)) continue;
    const std::string_view number = text.substr(0, text.size() - u.suffix.size());
    const std::size_t point = number.find('.');
    const std::string_view whole = number.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? "0" : number.substr(point + 1);
    // Both halves must be plain decimals, so std::stod below never meets a sign, an exponent or
    // "inf". "1.2.3" fails because its fraction is "2.3".
    if (!parse_decimal(whole) || !parse_decimal(fraction)) return std::nullopt;
    const double ticks = std::stod(std::string(number)) * u.ticks;
    // Checked before rounding, so the cast only sees values up to an hour; exactly 3600 s passes.
    if (!(ticks <= 3600.0 * kTicksPerSecond)) return std::nullopt;
    return static_cast<Ticks>(std::llround(ticks));
  }
  return std::nullopt;
}

}  // namespace

PinInput parse_pin_option(const std::string& text) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw std::invalid_argument("--pin takes NAME=LEVEL[@TIME], not \"" + text + "\"" + kForm);
  }
  const std::string name = text.substr(0, equals);
  const auto pin = parse_pin_name(name);
  if (!pin) {
    throw std::invalid_argument("--pin: the chip has no pin \"" + name +
                                "\" (PIO0_0 to PIO2_11, PIO3_0 to PIO3_5)");
  }
  const std::string rest = text.substr(equals + 1);
  const std::size_t at = rest.find('@');
  // Without an '@', `at` is npos and the level is all of the rest.
  const std::string level = rest.substr(0, at);
  // Time 0 and no level are the defaults: "z" leaves the level empty, and a missing @TIME leaves
  // the time 0.
  PinInput input{0, *pin, std::nullopt};
  if (level == "0" || level == "1") {
    input.level = level == "1";
  } else if (level != "z") {
    throw std::invalid_argument("--pin " + text + ": the level is 0, 1 or z, not \"" + level +
                                "\"" + kForm);
  }
  if (at != std::string::npos) {
    const std::string time = rest.substr(at + 1);
    const auto ticks = parse_time(time);
    if (!ticks) {
      throw std::invalid_argument("--pin " + text + ": the time is 0 to 3600 s, not \"" + time +
                                  "\"" + kForm);
    }
    input.at = *ticks;
  }
  return input;
}

}  // namespace velmo::sim::cli
