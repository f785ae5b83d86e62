/*
 * Applies each code at once, wrapping and scrolling eagerly, so the cursor is inside the grid
 * between calls.
 */
#include "console-model.h"

#include <algorithm>

namespace velmo::fuzz {

ConsoleModel::ConsoleModel() { rows_.fill(std::string(kCols, ' ')); }

void ConsoleModel::put(std::uint8_t c) {
  switch (c) {
    case '\n':
      col_ = 0;
      next_row();
      break;
    case '\r':
      col_ = 0;
      break;
    case '\t':
      for (int i = 0; i < 4; ++i) store(' ');
      break;
    default:
      store(c);
      break;
  }
}

void ConsoleModel::store(std::uint8_t c) {
  rows_[row_][col_] = static_cast<char>(c);
  // Filling column 15 moves down immediately, so a line feed right after it advances a second row.
  if (++col_ == kCols) {
    col_ = 0;
    next_row();
  }
}

void ConsoleModel::next_row() {
  if (++row_ < kRows) return;
  // The old top row lands last, where it is blanked.
  std::rotate(rows_.begin(), rows_.begin() + 1, rows_.end());
  rows_.back() = std::string(kCols, ' ');
  row_ = kRows - 1;
}

}  // namespace velmo::fuzz
