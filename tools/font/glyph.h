#pragma once
// One 8 x 16 glyph as pixel rows, and its packing into the panel's column bytes.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmo::font {

inline constexpr int glyph_width = 8;
inline constexpr int glyph_height = 16;
inline constexpr int glyph_bytes = 16;
inline constexpr int glyph_count = 256;

// Where the glyph of `code` starts in a packed table.
constexpr std::ptrdiff_t glyph_offset(int code) {
  return static_cast<std::ptrdiff_t>(code) * glyph_bytes;
}

// Bit c of a row is pixel column c, counted from the left.
struct Glyph {
  std::array<std::uint8_t, glyph_height> rows{};

  bool lit(int row, int col) const { return (rows[row] >> col) & 1; }
  void light(int row, int col) { rows[row] |= static_cast<std::uint8_t>(1 << col); }
};

// The panel takes a glyph as two pages of eight column bytes each, bit 0 the top row of the page.
std::array<std::uint8_t, glyph_bytes> pack_columns(const Glyph& glyph);

// The inverse of pack_columns, for tools that show a packed table.
Glyph unpack_columns(const std::uint8_t* bytes);

}  // namespace velmo::font
