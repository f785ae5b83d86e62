#pragma once
// What the ISP commands' lines are made of, shared by the engine's files: decimal parameters,
// and the groups of UU-encoded lines that W and R send, a checksum line after every 20 lines
// (UM10375 §21.13.4, §21.13.5).

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmo::sim::isp {

inline constexpr unsigned kLinesPerGroup = 20;

// A decimal number that fits 32 bits, nothing else.
inline std::optional<std::uint32_t> decimal(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

inline bool contains(std::span<const std::uint32_t> values, std::uint32_t v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace velmo::sim::isp
