/*
 * Keeps display memory for the panel calls and converts between it and text. Data bytes land at
 * the page and column set by glcd_goto, and text() and render() map 4 rows of 16 cells onto two
 * pages a row, 8 bytes a cell.
 */
#include "fake-gfx-hw.h"

#include "call-log.h"
#include "devices/gfx-hw.h"
#include "fake-font-8x16.h"

namespace velmo::test {

std::array<std::string, 4> FakePanel::text() const {
  std::array<std::string, 4> rows;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 16; ++c)
      rows[r].push_back(static_cast<char>(fake_glyph_code(pages[2 * r][8 * c + 1])));
  }
  return rows;
}

bool FakePanel::bar_at(int row, int col) const {
  // No glyph looks like a bar: its bytes 0 and 8 differ by 8 * 37 = 296, or 40 modulo 256, so they
  // cannot both be 0xFF.
  return pages[2 * row][8 * col] == 0xFF && pages[2 * row + 1][8 * col] == 0xFF;
}

FakePanel::Pages FakePanel::render(const std::array<std::string, 4>& rows, int bar_row,
                                   int bar_col) {
  Pages out{};
  for (int r = 0; r < 4; ++r) {
    // Padding before cutting gives exactly 16 characters for short and long rows alike.
    const std::string row = (rows[r] + std::string(16, ' ')).substr(0, 16);
    for (int c = 0; c < 16; ++c) {
      const auto code = static_cast<std::uint8_t>(row[c]);
      for (int i = 0; i < 8; ++i) {
        out[2 * r][8 * c + i] = fake_glyph_byte(code, i);
        out[2 * r + 1][8 * c + i] = fake_glyph_byte(code, 8 + i);
      }
    }
  }
  // Drawn last, since the bar replaces the first column of the glyph.
  out[2 * bar_row][8 * bar_col] = 0xFF;
  out[2 * bar_row + 1][8 * bar_col] = 0xFF;
  return out;
}

}  // namespace velmo::test

using velmo::test::FakePanel;

void glcd_hw_init() { velmo::test::log_call("glcd_hw_init()"); }

void glcd_write_cmd(std::uint8_t byte) {
  velmo::test::log_call("glcd_write_cmd(0x%02X)", byte);
  if (FakePanel* p = FakePanel::current()) ++p->command_bytes;
}

void glcd_write_data(std::uint8_t byte) {
  FakePanel* p = FakePanel::current();
  if (p == nullptr) return;
  // A byte outside the panel is not stored but is still recorded, and the column moves on without
  // wrapping.
  if (p->page < 8 && p->column < 128) p->pages[p->page][p->column] = byte;
  p->data.push_back({p->page, p->column, byte});
  ++p->column;
}

void glcd_goto(std::uint8_t page, std::uint8_t column) {
  FakePanel* p = FakePanel::current();
  if (p == nullptr) return;
  p->page = page;
  p->column = column;
  p->command_bytes += 3;
  ++p->gotos;
}
