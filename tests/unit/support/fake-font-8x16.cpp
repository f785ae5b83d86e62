/*
 * Fills the font table from fake_glyph_byte through macros that each repeat the smaller one at
 * consecutive offsets.
 */
#include "fake-font-8x16.h"

#include "devices/font-8x16.h"

// Same layout as the real table: glyph c at bytes 16c to 16c + 15.
#define FAKE_FONT_B1(i) velmo::test::fake_glyph_byte((i) / 16, (i) % 16)
#define FAKE_FONT_B4(i) \
  FAKE_FONT_B1((i)), FAKE_FONT_B1((i) + 1), FAKE_FONT_B1((i) + 2), FAKE_FONT_B1((i) + 3)
#define FAKE_FONT_B16(i) \
  FAKE_FONT_B4((i)), FAKE_FONT_B4((i) + 4), FAKE_FONT_B4((i) + 8), FAKE_FONT_B4((i) + 12)
#define FAKE_FONT_B64(i) \
  FAKE_FONT_B16((i)), FAKE_FONT_B16((i) + 16), FAKE_FONT_B16((i) + 32), FAKE_FONT_B16((i) + 48)
#define FAKE_FONT_B256(i) \
  FAKE_FONT_B64((i)), FAKE_FONT_B64((i) + 64), FAKE_FONT_B64((i) + 128), FAKE_FONT_B64((i) + 192)
#define FAKE_FONT_B1024(i)                                                   \
  FAKE_FONT_B256((i)), FAKE_FONT_B256((i) + 256), FAKE_FONT_B256((i) + 512), \
      FAKE_FONT_B256((i) + 768)

// Four blocks of 1024 make 256 glyphs of 16 bytes. Entry 1041 is glyph 1041 / 16 = 65, byte 1041 %
// 16 = 1, with the value 65 + 37 + 3 = 105.
const std::uint8_t font_8x16[4096] = {FAKE_FONT_B1024(0), FAKE_FONT_B1024(1024),
                                      FAKE_FONT_B1024(2048), FAKE_FONT_B1024(3072)};
