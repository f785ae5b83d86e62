#pragma once
// A stand-in for the font in which every glyph byte differs from its neighbours and byte 1 names
// the code, so that a test can read characters back from the panel.
#include <cstdint>

namespace velmo::test {

constexpr std::uint8_t fake_glyph_byte(int code, int index) {
  return static_cast<std::uint8_t>(code + 37 * index + 3);
}
// The code whose glyph has `byte1` as byte 1 (or byte 9, in the lower half).
constexpr int fake_glyph_code(std::uint8_t byte1, bool lower_half = false) {
  return static_cast<std::uint8_t>(byte1 - 37 * (lower_half ? 9 : 1) - 3);
}

}  // namespace velmo::test
