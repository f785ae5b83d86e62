#pragma once
// What the panel says: each 8 × 16 cell of the glass matched against the console's font, read back
// as 4 rows of 16 characters, and the cell under the cursor bar (the cell's leftmost pixel column
// drawn full, in place of the glyph's own column 0).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/image.h"
#include "models/panel.h"

namespace velmo::sim {

inline constexpr std::size_t kFontBytes = 4096;  // 256 glyphs of 16 column bytes
using FontTable = std::span<const std::uint8_t, kFontBytes>;

struct ScreenCell {
  int row;
  int column;
  bool operator==(const ScreenCell&) const = default;
};

class ScreenText {
 public:
  static constexpr int kRows = 4;
  static constexpr int kColumns = 16;
  static constexpr int kNoMatch = -1;

  // The character code in a cell, or kNoMatch when no glyph draws it.
  int code(int row, int column) const { return codes_[index(row, column)]; }
  std::optional<ScreenCell> cursor() const { return cursor_; }

  // One row as UTF-8 text: code page 437 shapes, '?' for a cell that no glyph matches.
  std::string row(int r) const;
  // All cells, row after row without separators, as the console's buffer holds them: text that
  // wrapped from one row to the next reads on.
  std::string cells() const;
  // The text stands somewhere on the screen (wrapping across rows as the console wraps it).
  bool shows(std::string_view text) const { return cells().find(text) != std::string::npos; }
  // The 4 rows framed by '|', then "cursor: row R, column C" (or "cursor: none").
  std::string render() const;

 private:
  friend ScreenText read_screen(const PanelImage& panel, FontTable font);
  static std::size_t index(int row, int column) {
    return static_cast<std::size_t>(row * kColumns + column);
  }
  std::array<int, kRows * kColumns> codes_{};
  std::optional<ScreenCell> cursor_;
};

// Reads the panel; a panel whose display is off reads as blank with no cursor. Where glyphs draw
// alike (the blank ones), the printable ASCII code wins, then the lowest code.
ScreenText read_screen(const PanelImage& panel, FontTable font);

// The console's font table `font_8x16` as the image's flash holds it; nullopt when the image does
// not name it, or names it with another size or outside flash.
std::optional<std::array<std::uint8_t, kFontBytes>> font_from_image(const Image& image);

// The console font of `image` for reading its screen: its symbol font_8x16, or else the font this
// project ships (firmware/known-font.h) found by its bytes in the image's flash. `note` says where
// the font came from when not from the image's own symbol, or why there is none.
struct ConsoleFont {
  std::optional<std::array<std::uint8_t, kFontBytes>> table;
  std::string note;
};
ConsoleFont find_console_font(const Image& image);

// The UTF-8 text of a code page 437 character code.
std::string_view cp437_utf8(std::uint8_t code);

}  // namespace velmo::sim
