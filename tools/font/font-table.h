#pragma once
// The whole font as the firmware stores it, and its C++ initializer text.
#include <array>
#include <cstdint>
#include <ostream>

#include "font-text.h"

namespace velmo::font {

using FontTable = std::array<std::uint8_t, glyph_offset(glyph_count)>;

// The drawn glyphs with the rule glyphs added, packed in code order.
FontTable build_table(const DrawnGlyphs& drawn);

// The brace-less initializer list of the 4096 bytes, one glyph per line.
void write_initializer(std::ostream& out, const FontTable& table);

}  // namespace velmo::font
