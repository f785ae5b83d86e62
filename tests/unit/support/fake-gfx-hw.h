#pragma once
// Fake of devices/gfx-hw: a panel that keeps the display memory the controller would hold (8 pages
// of 128 column bytes, the column advancing after each data byte) and counts the bytes sent.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "installed.h"

namespace velmo::test {

class FakePanel : public Installed<FakePanel> {
 public:
  using Pages = std::array<std::array<std::uint8_t, 128>, 8>;
  struct DataByte {
    int page;
    int column;
    std::uint8_t value;
    bool operator==(const DataByte&) const = default;
  };

  Pages pages{};
  int page = 0;
  int column = 0;
  int command_bytes = 0;  // a glcd_goto counts its three
  int gotos = 0;
  std::vector<DataByte> data;  // every data byte, where it went

  void clear_counts() {
    command_bytes = 0;
    gotos = 0;
    data.clear();
  }
  // The text on the panel, read back through the fake font (row r from page 2r).
  std::array<std::string, 4> text() const;
  // Whether the cursor bar stands at the left edge of the cell.
  bool bar_at(int row, int col) const;
  // What the panel shows for this text (rows padded with spaces to 16) and the bar at the cell.
  static Pages render(const std::array<std::string, 4>& rows, int bar_row, int bar_col);
};

}  // namespace velmo::test
