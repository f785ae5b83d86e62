#include "font-table.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "rule-glyphs.h"

namespace velmo::font {

FontTable build_table(const DrawnGlyphs& drawn) {
  FontTable table{};
  for (int code = 0; code < glyph_count; ++code) {
    if (!is_rule_glyph(code) && !drawn[code]) throw std::invalid_argument("glyph not drawn");
    const Glyph glyph = is_rule_glyph(code) ? rule_glyph(code) : *drawn[code];
    const auto bytes = pack_columns(glyph);
    std::copy(bytes.begin(), bytes.end(), table.begin() + glyph_offset(code));
  }
  return table;
}

void write_initializer(std::ostream& out, const FontTable& table) {
  out << "// Made by velmo-fontgen from devices/font-8x16.txt; do not edit.\n";
  for (int code = 0; code < glyph_count; ++code) {
    char text[8];
    for (int i = 0; i < glyph_bytes; ++i) {
      std::snprintf(text, sizeof text, "0x%02x,", table[glyph_offset(code) + i]);
      out << (i == 0 ? "" : " ") << text;
    }
    std::snprintf(text, sizeof text, "0x%02X", code);
    out << "  // " << text << (is_rule_glyph(code) ? " (rule)" : "") << '\n';
  }
}

}  // namespace velmo::font
