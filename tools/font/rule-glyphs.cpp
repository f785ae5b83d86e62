#include "rule-glyphs.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace velmo::font {
namespace {

// Line weights of the four arms of a box-drawing glyph: 0 none, 1 single, 2 double.
struct Arms {
  int up, down, left, right;
};

// 0xB3 to 0xDA in code order, as the characters' names give their arms.
constexpr Arms box_arms[] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0},  // B3 │  B4 ┤  B5 ╡  B6 ╢
    {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0}, {2, 2, 0, 0},  // B7 ╖  B8 ╕  B9 ╣  BA ║
    {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},  // BB ╗  BC ╝  BD ╜  BE ╛
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1},  // BF ┐  C0 └  C1 ┴  C2 ┬
    {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 2},  // C3 ├  C4 ─  C5 ┼  C6 ╞
    {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},  // C7 ╟  C8 ╚  C9 ╔  CA ╩
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2},  // CB ╦  CC ╠  CD ═  CE ╬
    {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2}, {0, 2, 1, 1},  // CF ╧  D0 ╨  D1 ╤  D2 ╥
    {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},  // D3 ╙  D4 ╘  D5 ╒  D6 ╓
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},  // D7 ╫  D8 ╪  D9 ┘  DA ┌
};
constexpr int first_box = 0xB3;
static_assert(std::size(box_arms) == 0xDA - first_box + 1);

// Where the lines of an arm lie across it: a vertical arm's columns, a horizontal arm's rows.
// A single line sits on the cell's centre line; a double line keeps one pixel of gap on it.
std::vector<int> vertical_lines(int weight) {
  if (weight == 1) return {3};
  if (weight == 2) return {2, 4};
  return {};
}
std::vector<int> horizontal_lines(int weight) {
  if (weight == 1) return {7};
  if (weight == 2) return {6, 8};
  return {};
}

// One arm's lines, each from the cell edge to where it meets the crossing lines. A line runs
// through to the opposite edge when the opposite arm has the same weight and no double line
// across cuts it. Otherwise it stops at the nearer crossing line when it is cut there or the
// crossing lines run straight through the cell (a T), and at the farther one when it turns a
// corner, so that the two lines of a double corner nest.
struct ArmSpec {
  int weight, opposite;
  std::vector<int> across;  // positions of the crossing lines (rows for a vertical arm)
  bool across_through;      // the crossing lines span the cell from edge to edge
  bool from_start;          // the arm starts at row/column 0 (up, left)
  int extent;               // 16 for a vertical arm, 8 for a horizontal one
  int centre;               // where a lone line would stop
};

template <typename Light, typename IsCut>
void draw_arm(const ArmSpec& arm, const std::vector<int>& lines, IsCut is_cut, Light light) {
  for (int pos : lines) {
    const bool cut = is_cut(pos);
    int first = 0, last = arm.extent - 1;
    if (arm.opposite != arm.weight || cut) {
      int stop = arm.centre;
      if (!arm.across.empty()) {
        const auto [lo, hi] = std::minmax_element(arm.across.begin(), arm.across.end());
        const int nearer = arm.from_start ? *lo : *hi;
        const int farther = arm.from_start ? *hi : *lo;
        stop = (cut || arm.across_through) ? nearer : farther;
      }
      (arm.from_start ? last : first) = stop;
    }
    for (int i = first; i <= last; ++i) light(pos, i);
  }
}

Glyph box_glyph(const Arms& a) {
  Glyph g;
  std::vector<int> rows = horizontal_lines(a.left);
  for (int r : horizontal_lines(a.right)) rows.push_back(r);
  std::vector<int> cols = vertical_lines(a.up);
  for (int c : vertical_lines(a.down)) cols.push_back(c);

  // A vertical line is cut where a double line comes in from its own side.
  auto col_cut = [&](int col) { return (col < 3 && a.left == 2) || (col > 3 && a.right == 2); };
  auto row_cut = [&](int row) { return (row < 7 && a.up == 2) || (row > 7 && a.down == 2); };
  auto vertical = [&](int col, int row) { g.light(row, col); };
  auto horizontal = [&](int row, int col) { g.light(row, col); };

  const bool h_through = a.left != 0 && a.right != 0;
  const bool v_through = a.up != 0 && a.down != 0;
  draw_arm({a.up, a.down, rows, h_through, true, glyph_height, 7}, vertical_lines(a.up), col_cut,
           vertical);
  draw_arm({a.down, a.up, rows, h_through, false, glyph_height, 8}, vertical_lines(a.down), col_cut,
           vertical);
  draw_arm({a.left, a.right, cols, v_through, true, glyph_width, 3}, horizontal_lines(a.left),
           row_cut, horizontal);
  draw_arm({a.right, a.left, cols, v_through, false, glyph_width, 4}, horizontal_lines(a.right),
           row_cut, horizontal);
  return g;
}

// Shades as regular dot patterns whose periods divide the cell, so that neighbouring cells
// continue the pattern: one dot in four, a checkerboard, three in four.
Glyph shade_glyph(int level) {
  Glyph g;
  for (int row = 0; row < glyph_height; ++row) {
    for (int col = 0; col < glyph_width; ++col) {
      const bool quarter = col % 4 == (row % 2) * 2;
      const bool half = (row + col) % 2 == 0;
      if ((level == 0 && quarter) || (level == 1 && half) || (level == 2 && !quarter)) {
        g.light(row, col);
      }
    }
  }
  return g;
}

// 0xDB full, 0xDC lower half, 0xDD left half, 0xDE right half, 0xDF upper half.
Glyph block_glyph(int code) {
  Glyph g;
  for (int row = 0; row < glyph_height; ++row) {
    for (int col = 0; col < glyph_width; ++col) {
      const bool lit = code == 0xDB || (code == 0xDC && row >= 8) || (code == 0xDD && col < 4) ||
                       (code == 0xDE && col >= 4) || (code == 0xDF && row < 8);
      if (lit) g.light(row, col);
    }
  }
  return g;
}

}  // namespace

Glyph rule_glyph(int code) {
  if (code >= 0xB0 && code <= 0xB2) return shade_glyph(code - 0xB0);
  if (code >= first_box && code <= 0xDA) return box_glyph(box_arms[code - first_box]);
  if (code >= 0xDB && code <= 0xDF) return block_glyph(code);
  throw std::invalid_argument("not a rule glyph");
}

}  // namespace velmo::font
