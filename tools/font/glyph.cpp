/*
 * Converts glyphs between pixel rows and column bytes; both directions use the same index formula
 * and must change together.
 */
#include "glyph.h"

namespace velmo::font {

std::array<std::uint8_t, glyph_bytes> pack_columns(const Glyph& glyph) {
  std::array<std::uint8_t, glyph_bytes> bytes{};
  for (int row = 0; row < glyph_height; ++row) {
    const int page = row / 8;
    for (int col = 0; col < glyph_width; ++col) {
      // Row 10, column 3 is on page 1, so it sets bit 2 of byte 11.
      if (glyph.lit(row, col)) bytes[page * 8 + col] |= static_cast<std::uint8_t>(1 << (row % 8));
    }
  }
  return bytes;
}

Glyph unpack_columns(const std::uint8_t* bytes) {
  Glyph glyph;
  for (int row = 0; row < glyph_height; ++row) {
    for (int col = 0; col < glyph_width; ++col) {
      if ((bytes[(row / 8) * 8 + col] >> (row % 8)) & 1) glyph.light(row, col);
    }
  }
  return glyph;
}

}  // namespace velmo::font
