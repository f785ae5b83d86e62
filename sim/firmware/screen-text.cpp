/*
 * Turns the lit pixels of a panel into character codes by comparing each cell, byte for byte, with
 * the glyphs of a font table, and prints the codes as UTF-8. The table comes from
 * find_console_font, which takes the one the image's symbol names or else searches the flash for
 * known bytes. read_screen converts each cell to the font's layout, looks it up in a fixed order
 * of codes and settles where the cursor bar stands. ScreenText keeps codes, not text, so row,
 * cells and render translate them on each call.
 */
#include "firmware/screen-text.h"

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "firmware/known-font.h"

namespace velmo::sim {
namespace {

constexpr std::size_t kGlyphBytes = 16;
using Glyph = std::array<std::uint8_t, kGlyphBytes>;

// A cell of the glass in the font's layout: 8 column bytes of the upper page, then 8 of the lower
// one, bit 0 the top pixel row of each.
Glyph cell_bytes(const PanelImage& panel, int row, int column) {
  Glyph g{};
  for (int x = 0; x < 8; ++x) {
    for (int y = 0; y < 16; ++y) {
      if (panel.lit(column * 8 + x, row * 16 + y)) {
        // The pixel at x 3, y 10 goes to byte 3 + 1 * 8 = 11, bit 2: the lower page starts at byte
        // 8. Bits are only ever set, so the glyph has to start as all zeros.
        g[static_cast<std::size_t>(x + (y / 8) * 8)] |= static_cast<std::uint8_t>(1u << (y % 8));
      }
    }
  }
  return g;
}

// Codes in the order in which alike glyphs are preferred: printable ASCII, then the rest.
std::vector<int> preference_order() {
  // Holds each of the 256 codes once, 95 printable ones and then the other 161 in ascending order,
  // so match can stop at its first hit.
  std::vector<int> order;
  for (int c = 0x20; c <= 0x7E; ++c) order.push_back(c);
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c > 0x7E) order.push_back(c);
  }
  return order;
}

// First glyph in preference order equal to g, skipping column 0 of both halves when `bar` is set.
int match(const Glyph& g, FontTable font, const std::vector<int>& order, bool bar) {
  for (int code : order) {
    // Code 0x41 starts at byte 65 * 16 = 1040. Codes up to 255 keep the 16 bytes inside the table.
    const std::uint8_t* glyph = font.data() + static_cast<std::size_t>(code) * kGlyphBytes;
    bool same = true;
    for (std::size_t i = 0; i < kGlyphBytes && same; ++i) {
      // Bytes 0 and 8 are column 0 of the two halves, which the bar overwrites, so they say
      // nothing about the glyph below it.
      if (bar && (i == 0 || i == 8)) continue;
      same = glyph[i] == g[i];
    }
    if (same) return code;
  }
  return ScreenText::kNoMatch;
}

// The position in the table is the character code, so entries must keep their order. Many take
// more than one byte in UTF-8, so a row's length in bytes can exceed its 16 columns.
constexpr std::string_view kCp437[256] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",  "►",  "◄", "↕",
    "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", " ", "!", "\"", "#",  "$", "%",
    "&", "'", "(", ")", "*", "+", ",", "-", ".", "/", "0", "1", "2", "3", "4", "5",  "6",  "7", "8",
    "9", ":", ";", "<", "=", ">", "?", "@", "A", "B", "C", "D", "E", "F", "G", "H",  "I",  "J", "K",
    "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "[",  "\\", "]", "^",
    "_", "`", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",  "o",  "p", "q",
    "r", "s", "t", "u", "v", "w", "x", "y", "z", "{", "|", "}", "~", "⌂", "Ç", "ü",  "é",  "â", "ä",
    "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö",  "ò",  "û", "ù",
    "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º",  "¿",  "⌐", "¬",
    "½", "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║",  "╗",  "╝", "╜",
    "╛", "┐", "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═",  "╬",  "╧", "╨",
    "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α",  "ß",  "Γ", "π",
    "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩", "≡", "±", "≥", "≤",  "⌠",  "⌡", "÷",
    "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " ",
};

}  // namespace

std::string_view cp437_utf8(std::uint8_t code) { return kCp437[code]; }

std::optional<std::array<std::uint8_t, kFontBytes>> font_from_image(const Image& image) {
  const std::optional<Symbol> font = image.symbols().find("font_8x16");
  // The lower bound is tested before the subtraction, which would otherwise give a wrong offset.
  // The copy below relies on the whole table lying in flash.
  if (!font || font->size != kFontBytes || font->address < kFlashBase ||
      font->address - kFlashBase + kFontBytes > kFlashSize) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kFontBytes> table{};
  const auto start = image.flash().begin() + (font->address - kFlashBase);
  std::copy(start, start + kFontBytes, table.begin());
  return table;
}

ConsoleFont find_console_font(const Image& image) {
  ConsoleFont found;
  found.table = font_from_image(image);
  if (found.table) {
    if (!image.symbols_origin().empty()) found.note = "font from " + image.symbols_origin();
    return found;
  }
  const auto& flash = image.flash();
  const auto at =
      std::search(flash.begin(), flash.end(), kKnownConsoleFont.begin(), kKnownConsoleFont.end());
  if (at != flash.end()) {
    found.table = kKnownConsoleFont;
    found.note = "font found by its contents at " +
                 hex_upper(kFlashBase + static_cast<std::uint32_t>(at - flash.begin())) +
                 " in flash";
    return found;
  }
  // The image's own reason is used only when it has no symbols at all; with symbols present, it is
  // the font symbol that is missing or unsuitable.
  found.note = image.symbols().empty() && !image.no_symbols_reason().empty()
                   ? image.no_symbols_reason()
                   : std::string("the image has no font table font_8x16 of 4096 bytes");
  found.note += ", and the console font is not in its flash";
  return found;
}

ScreenText read_screen(const PanelImage& panel, FontTable font) {
  ScreenText text;
  if (!panel.display_on) {
    // The codes start as 0, so blank cells need an explicit space for shows() to find spaces in
    // them.
    text.codes_.fill(0x20);
    return text;
  }
  const std::vector<int> order = preference_order();
  std::optional<ScreenCell> bar_on_full_column;  // a bar that its glyph could have drawn itself
  for (int r = 0; r < ScreenText::kRows; ++r) {
    for (int c = 0; c < ScreenText::kColumns; ++c) {
      const Glyph g = cell_bytes(panel, r, c);
      int code = match(g, font, order, false);
      if (g[0] == 0xFF && g[8] == 0xFF) {
        const int under_bar = match(g, font, order, true);
        // The exact match comes first, so a glyph with a full column 0 is not mistaken for a bar.
        // Only the first cell that matches solely without column 0 becomes the cursor; a later one
        // stays kNoMatch.
        if (code == ScreenText::kNoMatch && under_bar != ScreenText::kNoMatch && !text.cursor_) {
          text.cursor_ = ScreenCell{r, c};
          code = under_bar;
        } else if (code != ScreenText::kNoMatch && !bar_on_full_column) {
          bar_on_full_column = ScreenCell{r, c};
        }
      }
      text.codes_[ScreenText::index(r, c)] = code;
    }
  }
  // The bar over a glyph whose own column 0 is full cannot be told from the glyph: when no other
  // cell shows the bar, it is taken to stand on the first such cell.
  if (!text.cursor_) text.cursor_ = bar_on_full_column;
  return text;
}

std::string ScreenText::row(int r) const {
  std::string out;
  for (int c = 0; c < kColumns; ++c) {
    const int code = codes_[index(r, c)];
    // kNoMatch is tested before the cast, which would turn -1 into the valid code 255.
    out += code == kNoMatch ? std::string_view("?") : cp437_utf8(static_cast<std::uint8_t>(code));
  }
  return out;
}

std::string ScreenText::cells() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) out += row(r);
  return out;
}

std::string ScreenText::render() const {
  std::string out;
  for (int r = 0; r < kRows; ++r) out += "|" + row(r) + "|\n";
  if (cursor_) {
    out += "cursor: row " + std::to_string(cursor_->row) + ", column " +
           std::to_string(cursor_->column) + "\n";
  } else {
    out += "cursor: none\n";
  }
  return out;
}

}  // namespace velmo::sim
