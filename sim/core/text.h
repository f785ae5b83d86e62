#pragma once
// Small text helpers for the models' reports, and the one reader of counts.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::sim {

// "0x1f", or zero-padded to `digits` hex digits ("0x001f").
inline std::string hex(std::uint32_t value, int digits = 0) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
  return text;
}

// "0x0000001F": a 32-bit value as the core's reports print it.
inline std::string hex_upper(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// A count as a person types it: decimal digits and nothing else (no sign, no blank, no 0x), at
// most `max`. Every count the simulator reads from outside goes through here, so that " 3", "+3"
// and "0x10" are refused alike everywhere.
inline std::optional<std::uint64_t> parse_decimal(std::string_view text,
                                                  std::uint64_t max = UINT64_MAX) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

}  // namespace velmo::sim
