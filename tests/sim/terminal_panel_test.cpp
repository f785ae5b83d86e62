// The panel in the terminal: where each dot lands in braille cells and half blocks.

#include <gtest/gtest.h>

#include "views/terminal-panel.h"

namespace velmo::sim {
namespace {

// The characters of the n-th line of the drawing, without its frame.
std::u32string line(const std::string& drawing, int n) {
  std::size_t begin = 0;
  for (int i = 0; i < n; ++i) begin = drawing.find('\n', begin) + 1;
  std::u32string chars;
  for (std::size_t i = begin; drawing[i] != '\n';) {
    const auto byte = static_cast<unsigned char>(drawing[i]);
    if (byte < 0x80) {
      chars += byte;
      i += 1;
    } else {  // the drawing uses three-byte characters only
      chars += static_cast<char32_t>((byte & 0x0F) << 12 |
                                     (static_cast<unsigned char>(drawing[i + 1]) & 0x3F) << 6 |
                                     (static_cast<unsigned char>(drawing[i + 2]) & 0x3F));
      i += 3;
    }
  }
  return chars.substr(1, chars.size() - 2);
}

TEST(TerminalPanelTest, DotsLandInTheirBrailleAndHalfBlockCells) {
  PanelImage panel;
  panel.display_on = true;
  panel.set(0, 0, true);     // cell (0, 0), dot 1
  panel.set(3, 3, true);     // cell (1, 0), dot 8
  panel.set(127, 63, true);  // the last cell, dot 8
  const std::string braille = render_panel(panel, PanelStyle::Braille);
  ASSERT_EQ(line(braille, 1).size(), 64u);
  EXPECT_EQ(line(braille, 1).substr(0, 3), U"\u2801\u2880\u2800");
  EXPECT_EQ(line(braille, 16)[63], U'\u2880');
  EXPECT_EQ(line(braille, 2)[0], U'\u2800');

  const std::string blocks = render_panel(panel, PanelStyle::HalfBlocks);
  ASSERT_EQ(line(blocks, 1).size(), 128u);
  EXPECT_EQ(line(blocks, 1).substr(0, 2), U"\u2580 ") << "row 0: the upper half";
  EXPECT_EQ(line(blocks, 2)[3], U'\u2584') << "row 3: the lower half of the second line";
  EXPECT_EQ(line(blocks, 32)[127], U'\u2584');
}

TEST(TerminalPanelTest, ADisplayThatIsOffShowsBlankGlass) {
  PanelImage panel;
  panel.set(0, 0, true);
  const std::string drawing = render_panel(panel, PanelStyle::HalfBlocks);
  EXPECT_NE(drawing.find("display off"), std::string::npos);
  EXPECT_EQ(line(drawing, 1), std::u32string(128, U' '));
  EXPECT_EQ(parse_panel_style("blocks"), PanelStyle::HalfBlocks);
  EXPECT_FALSE(parse_panel_style("ascii"));
}

}  // namespace
}  // namespace velmo::sim
