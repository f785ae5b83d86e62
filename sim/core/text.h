#pragma once
// Small text helpers for the models' reports.

#include <cstdint>
#include <cstdio>
#include <string>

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

}  // namespace velmo::sim
