#pragma once
// A reference model of the text console: 4 rows of 16 cells and a cursor, written from the
// console's documented behaviour (line feed, carriage return, four-space tab, wrap at the
// sixteenth cell, scroll below the last row; every other code is stored as it is).
#include <array>
#include <cstdint>
#include <string>

namespace velmo::fuzz {

class ConsoleModel {
 public:
  static constexpr int kRows = 4;
  static constexpr int kCols = 16;

  ConsoleModel();
  void put(std::uint8_t c);
  // Row r as 16 character codes.
  const std::array<std::string, kRows>& rows() const { return rows_; }
  int row() const { return row_; }
  int col() const { return col_; }

 private:
  void store(std::uint8_t c);
  void next_row();

  std::array<std::string, kRows> rows_;
  int row_ = 0;
  int col_ = 0;
};

}  // namespace velmo::fuzz
