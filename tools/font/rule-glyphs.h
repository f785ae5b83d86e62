#pragma once
// The glyphs that follow from rules rather than drawing: the shades 0xB0-0xB2, the box lines
// 0xB3-0xDA and the blocks 0xDB-0xDF, so that they tile and join across cell edges exactly.
#include "glyph.h"

namespace velmo::font {

inline constexpr int first_rule_glyph = 0xB0;
inline constexpr int last_rule_glyph = 0xDF;

constexpr bool is_rule_glyph(int code) {
  return code >= first_rule_glyph && code <= last_rule_glyph;
}

// Requires is_rule_glyph(code).
Glyph rule_glyph(int code);

}  // namespace velmo::font
