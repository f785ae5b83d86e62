// The console font. Its bytes are made at build time by velmo-fontgen from the drawing in
// font-8x16.txt (shades, box lines and blocks from rules), so the table is reviewed as pictures
// and never edited as numbers.
#include "devices/font-8x16.h"

const std::uint8_t font_8x16[4096] = {
#include "font-8x16.inc"
};
