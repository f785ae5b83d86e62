#pragma once
#include <cstdint>

// 256 glyphs of code page 437, 16 bytes each: 8 column bytes of the upper half, then 8 of the
// lower half; bit 0 is the top pixel row of each half.
extern const std::uint8_t font_8x16[4096];
