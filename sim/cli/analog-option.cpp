/*
 * Turns --adc texts into pairs of a channel and its input. A text is split at the equals sign, the
 * rest at commas into points, and each point at its @ into a voltage and a time, which share one
 * integer-only number parser. The small parsers return an empty optional for bad input; the
 * setting parser turns that into an exception quoting the whole text. Repeated channels are caught
 * last, across the texts.
 */
#include "cli/analog-option.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/text.h"

namespace velmo::sim::cli {
namespace {

constexpr unsigned kChannels = 8;
constexpr std::size_t kMaxFractionDigits = 6;
constexpr std::uint64_t kMaxTicks = 3'600'000 * kTicksPerMs;  // an hour, as --ms allows

// A decimal number with an optional fraction of up to six digits, times `unit` (the units of
// the result in one of the number's), rounded to the nearest unit: exact, no binary fraction.
std::optional<std::uint64_t> parse_scaled(std::string_view text, std::uint64_t unit) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  // A point needs digits after it: "5." is refused, while "5" has an empty fraction that counts as
  // 0.
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (fraction.size() > kMaxFractionDigits) return std::nullopt;
  const auto integer = parse_decimal(whole, 1'000'000'000);
  const auto digits = fraction.empty() ? std::optional<std::uint64_t>(0) : parse_decimal(fraction);
  if (!integer || !digits) return std::nullopt;
  std::uint64_t scale = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  // Adding half the scale before dividing rounds to nearest. "1.65" with unit 1,000,000 has digits
  // 65 and scale 100: 1,000,000 + 65,000,050 / 100 = 1,650,000. "0.0005" with unit 1,000 gives
  // 10,000 / 10,000 = 1.
  return *integer * unit + (*digits * unit + scale / 2) / scale;
}

// "1.65V" or "1650mV" in microvolts.
std::optional<std::uint32_t> parse_voltage(std::string_view text) {
  std::optional<std::uint64_t> microvolts;
  // "mV" is tested before "V" because "1650mV" ends in both; the other order would leave "1650m"
  // as the number.
  if (text.ends_with("mV")) {
    microvolts = parse_scaled(text.substr(0, text.size() - 2), 1'000);
  } else if (text.ends_with("V")) {
    microvolts = parse_scaled(text.substr(0, text.size() - 1), 1'000'000);
  }
  if (!microvolts || *microvolts > AnalogInput::kMaxMicrovolts) return std::nullopt;
  return static_cast<std::uint32_t>(*microvolts);
}

// "10ms", "250us" or "1.5s" in ticks.
std::optional<Ticks> parse_time(std::string_view text) {
  std::optional<std::uint64_t> ticks;
  // The bare "s" comes last for the same reason: "10ms" and "250us" end in it too.
  if (text.ends_with("ms")) {
    ticks = parse_scaled(text.substr(0, text.size() - 2), kTicksPerMs);
  } else if (text.ends_with("us")) {
    ticks = parse_scaled(text.substr(0, text.size() - 2), kTicksPerUs);
  } else if (text.ends_with("s")) {
    ticks = parse_scaled(text.substr(0, text.size() - 1), kTicksPerSecond);
  }
  if (!ticks || *ticks > kMaxTicks) return std::nullopt;
  return ticks;
}

std::invalid_argument refused(const std::string& text, const std::string& why) {
  return std::invalid_argument("--adc " + text + ": " + why +
                               " (ADn=VOLTS, or VOLTS@TIME,... for a waveform: AD0=1.65V, "
                               "AD1=0V@0ms,3.3V@10ms)");
}

AnalogSetting parse_setting(const std::string& text) {
  const std::size_t equals = text.find('=');
  const std::string_view name = std::string_view(text).substr(0, equals);
  const auto channel =
      name.starts_with("AD") ? parse_decimal(name.substr(2), kChannels - 1) : std::nullopt;
  // The length check holds the channel to a single digit, so "AD07" is refused whatever its number
  // parses to.
  if (equals == std::string::npos || !channel || name.size() != 3) {
    throw refused(text, "the channel is AD0 to AD7");
  }
  std::vector<AnalogPoint> points;
  std::string_view rest = std::string_view(text).substr(equals + 1);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view point = rest.substr(0, comma);
    const std::size_t at = point.find('@');
    const auto volts = parse_voltage(point.substr(0, at));
    if (!volts) {
      throw refused(text, "\"" + std::string(point.substr(0, at)) +
                              "\" is not a voltage from 0 to 3.6 V in V or mV");
    }
    // A voltage without a time gets tick 0, which makes a constant a waveform of one point.
    std::optional<Ticks> time = Ticks{0};
    if (at != std::string_view::npos) time = parse_time(point.substr(at + 1));
    if (!time) {
      throw refused(text, "\"" + std::string(point.substr(at + 1)) +
                              "\" is not a time in s, ms or us of an hour at most");
    }
    // A time may be missing only when the point stands alone. "1V,2V@5ms" fails at its first
    // point, as a comma follows; "0V@0ms,3V" fails at its second, as a point came before.
    if (at == std::string_view::npos && (comma != std::string_view::npos || !points.empty())) {
      throw refused(text, "each point of a waveform needs its time (VOLTS@TIME)");
    }
    points.push_back({*time, *volts});
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // The points are checked as a whole before they are moved into waveform(), whose result is
  // dereferenced without a test of its own.
  if (const auto why = AnalogInput::invalid(points)) throw refused(text, *why);
  return {static_cast<unsigned>(*channel), *AnalogInput::waveform(std::move(points))};
}

}  // namespace

std::vector<AnalogSetting> parse_adc_options(const std::vector<std::string>& texts) {
  std::vector<AnalogSetting> settings;
  for (const std::string& text : texts) {
    AnalogSetting setting = parse_setting(text);
    // A repeated channel throws, so the list holds eight settings at most and a linear search is
    // enough.
    for (const AnalogSetting& before : settings) {
      if (before.first == setting.first) {
        throw std::invalid_argument("--adc gives AD" + std::to_string(setting.first) +
                                    " twice: one setting a channel");
      }
    }
    settings.push_back(std::move(setting));
  }
  return settings;
}

}  // namespace velmo::sim::cli
