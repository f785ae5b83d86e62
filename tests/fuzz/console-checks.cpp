/*
 * Judges the text by comparing all the panel's pages with a fresh rendering of the model, so a
 * single wrong byte fails the check.
 */
#include "console-checks.h"

#include <cstdint>

#include "fake-font-8x16.h"

namespace velmo::fuzz {

bool wrote_on_the_glass(const test::FakePanel& panel) {
  for (const auto& byte : panel.data) {
    if (byte.page < 0 || byte.page >= 8 || byte.column < 0 || byte.column >= 128) return false;
  }
  return true;
}

bool shows(const test::FakePanel& panel, const ConsoleModel& model) {
  return panel.pages == test::FakePanel::render(model.rows(), model.row(), model.col());
}

bool shows_without_bar(const test::FakePanel& panel, const ConsoleModel& model) {
  const int row = model.row();
  const int col = model.col();
  const auto under = static_cast<std::uint8_t>(model.rows()[row][col]);
  test::FakePanel::Pages hidden = test::FakePanel::render(model.rows(), row, col);
  // A text row spans two pages: with the cursor at row 1, column 3, byte 24 of pages 2 and 3 gets
  // glyph bytes 0 and 8.
  hidden[2 * row][8 * col] = test::fake_glyph_byte(under, 0);
  hidden[2 * row + 1][8 * col] = test::fake_glyph_byte(under, 8);
  return panel.pages == hidden;
}

}  // namespace velmo::fuzz
