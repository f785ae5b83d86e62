/*
 * Draws the panel as framed lines of UTF-8 text. The chosen style sets how many dots one character
 * covers and so the size of the grid; each cell is then built as a code point from its dots and
 * appended as UTF-8. The dots are read through one helper that also handles a display that is off,
 * so the cell functions need no case for it.
 */
#include "views/terminal-panel.h"

namespace velmo::sim {
namespace {

// Handles code points up to 0xFFFF, in at most three bytes, which covers the frame, block and
// braille characters. U+2500 becomes E2 94 80.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool ink(const PanelImage& panel, int x, int y) { return panel.display_on && panel.lit(x, y); }

// Braille dot bits by position in the 2 × 4 cell: column 0 rows 0-2 are dots 1-3, column 1
// rows 0-2 dots 4-6, row 3 dots 7 and 8.
constexpr unsigned kBrailleBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

char32_t braille_cell(const PanelImage& panel, int cx, int cy) {
  unsigned bits = 0;
  for (int dy = 0; dy < 4; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      if (ink(panel, 2 * cx + dx, 4 * cy + dy)) bits |= kBrailleBit[dy][dx];
    }
  }
  // Braille patterns start at U+2800 and add one bit per dot: the top left and bottom right dots
  // give 0x01 | 0x80, hence U+2881.
  return 0x2800 + bits;
}

char32_t half_block_cell(const PanelImage& panel, int x, int cy) {
  const bool top = ink(panel, x, 2 * cy);
  const bool bottom = ink(panel, x, 2 * cy + 1);
  if (top && bottom) return U'\u2588';
  if (top) return U'\u2580';
  if (bottom) return U'\u2584';
  return U' ';
}

}  // namespace

std::optional<PanelStyle> parse_panel_style(std::string_view text) {
  if (text == "braille") return PanelStyle::Braille;
  if (text == "blocks") return PanelStyle::HalfBlocks;
  return std::nullopt;
}

std::string render_panel(const PanelImage& panel, PanelStyle style) {
  const bool braille = style == PanelStyle::Braille;
  const int columns = braille ? PanelImage::kWidth / 2 : PanelImage::kWidth;
  const int rows = braille ? PanelImage::kHeight / 4 : PanelImage::kHeight / 2;
  std::string out;
  auto rule = [&](char32_t left, char32_t right, std::string_view label) {
    append_utf8(out, left);
    int drawn = 0;
    if (!label.empty()) {
      append_utf8(out, U'\u2500');
      out += ' ';
      out += label;
      out += ' ';
      // Counts bytes, so the label must be ASCII to keep the frame aligned. "display off" takes 11
      // + 3 = 14 columns, leaving 50 dashes in braille style.
      drawn = static_cast<int>(label.size()) + 3;
    }
    for (; drawn < columns; ++drawn) append_utf8(out, U'\u2500');
    append_utf8(out, right);
    out += '\n';
  };
  rule(U'\u250C', U'\u2510', panel.display_on ? "" : "display off");
  for (int cy = 0; cy < rows; ++cy) {
    append_utf8(out, U'\u2502');
    for (int cx = 0; cx < columns; ++cx) {
      append_utf8(out, braille ? braille_cell(panel, cx, cy) : half_block_cell(panel, cx, cy));
    }
    append_utf8(out, U'\u2502');
    out += '\n';
  }
  rule(U'\u2514', U'\u2518', "");
  return out;
}

}  // namespace velmo::sim
