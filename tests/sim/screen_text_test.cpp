#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "firmware/screen-text.h"

namespace velmo::sim {
namespace {

// A font with the console's layout: pseudo-random glyphs whose column 0 is never full, blank
// glyphs where the console's font has them, and a full block at 0xDB.
class ScreenTextTest : public ::testing::Test {
 protected:
  ScreenTextTest() {
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < font_.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      font_[i] = static_cast<std::uint8_t>(seed >> 16);
      if (i % 8 == 0) font_[i] &= 0x7E;  // column 0 of each half
    }
    for (int blank : {0x00, 0x0A, 0x20, 0xFF}) std::ranges::fill(glyph(blank), 0);
    std::ranges::fill(glyph(0xDB), 0xFF);
  }

  std::span<std::uint8_t, 16> glyph(int code) {
    return std::span<std::uint8_t, 16>(font_.data() + code * 16, 16);
  }

  // The panel as the console paints it: the 64 cells from `text` (padded with spaces), then the
  // cursor bar over column 0 of the cursor cell.
  PanelImage paint(std::string text, int cursor_row, int cursor_col) {
    text.resize(64, ' ');
    PanelImage p;
    p.display_on = true;
    for (int page = 0; page < 8; ++page) {
      for (int x = 0; x < 128; ++x) {
        const auto code =
            static_cast<std::uint8_t>(text[static_cast<std::size_t>(page / 2 * 16 + x / 8)]);
        std::uint8_t column = font_[code * 16u + (page % 2) * 8u + static_cast<unsigned>(x % 8)];
        if (page / 2 == cursor_row && x == cursor_col * 8) column = 0xFF;
        for (int bit = 0; bit < 8; ++bit) p.set(x, page * 8 + bit, (column >> bit) & 1);
      }
    }
    return p;
  }

  ScreenText read(const PanelImage& p) const { return read_screen(p, FontTable(font_)); }

  std::array<std::uint8_t, kFontBytes> font_{};
};

TEST_F(ScreenTextTest, ReadsTheTextAndTheCursorCell) {
  struct Case {
    std::string text;
    int row, col;
  };
  const Case cases[] = {
      {"Reboot Count: 7", 1, 0},   // bar over a blank cell
      {"Reboot Count: 42", 2, 0},  // a full row, then a blank one
      {"Reboot Count: 25"
       "5",
       2, 0},                               // wrapped onto row 1
      {"Reboot Count: 7", 0, 0},            // bar over the 'R' (after a carriage return)
      {std::string(63, 'x') + "~", 3, 15},  // last cell
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ScreenText s = read(paint(c.text, c.row, c.col));
    std::string want = c.text;
    want.resize(64, ' ');
    EXPECT_EQ(s.cells(), want);
    EXPECT_EQ(s.cursor(), (ScreenCell{c.row, c.col}));
    EXPECT_TRUE(s.shows(c.text));
  }
}

TEST_F(ScreenTextTest, RendersFramedRowsAndTheCursor) {
  const ScreenText s = read(paint("Reboot Count: 7", 1, 0));
  EXPECT_EQ(s.render(),
            "|Reboot Count: 7 |\n"
            "|                |\n"
            "|                |\n"
            "|                |\n"
            "cursor: row 1, column 0\n");
  EXPECT_TRUE(s.shows("Count: 7"));
  EXPECT_FALSE(s.shows("Count: 8"));
}

TEST_F(ScreenTextTest, ShowsCodePage437ShapesAndMarksUnknownCells) {
  PanelImage p = paint(
      "\x01\xDB\xE0"
      "A",
      2, 3);
  p.set(8 * 5 + 3, 16 * 1 + 4, true);  // a stray dot: cell (1, 5) matches no glyph
  const ScreenText s = read(p);
  EXPECT_EQ(s.row(0), "☺█αA            ");
  EXPECT_EQ(s.code(0, 1), 0xDB);
  EXPECT_EQ(s.code(1, 5), ScreenText::kNoMatch);
  EXPECT_EQ(s.row(1), "     ?          ");
  EXPECT_EQ(s.cursor(), (ScreenCell{2, 3}));
}

TEST_F(ScreenTextTest, CursorOverAFullBlockIsFoundWhenNoOtherBarShows) {
  const ScreenText s = read(paint("ab\xDB", 0, 2));
  EXPECT_EQ(s.code(0, 2), 0xDB);
  EXPECT_EQ(s.cursor(), (ScreenCell{0, 2}));
}

TEST_F(ScreenTextTest, BlankOrDarkPanelReadsAsSpacesWithoutCursor) {
  PanelImage off = paint("Reboot Count: 7", 1, 0);
  off.display_on = false;
  const ScreenText s = read(off);
  EXPECT_EQ(s.cells(), std::string(64, ' '));
  EXPECT_EQ(s.cursor(), std::nullopt);
  EXPECT_EQ(read(paint("", -1, -1)).cursor(), std::nullopt);
}

}  // namespace
}  // namespace velmo::sim
