// The shipped font table: the glyphs the console relies on byte for byte, the layout of letters
// and digits in the cell, and the rule glyphs that must tile and join across cell edges.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "devices/font-8x16.h"

namespace {

bool lit(int code, int row, int col) {
  const std::uint8_t byte = font_8x16[code * 16 + (row / 8) * 8 + col];
  return (byte >> (row % 8)) & 1;
}

bool row_lit(int code, int row) {
  for (int col = 0; col < 8; ++col) {
    if (lit(code, row, col)) return true;
  }
  return false;
}

int first_lit_row(int code) {
  for (int row = 0; row < 16; ++row) {
    if (row_lit(code, row)) return row;
  }
  return -1;
}

int lit_count(int code) {
  int count = 0;
  for (int row = 0; row < 16; ++row) {
    for (int col = 0; col < 8; ++col) count += lit(code, row, col);
  }
  return count;
}

std::string name(int code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X '%c'", code, code >= 0x21 && code < 0x7F ? code : '?');
  return text;
}

struct TellingGlyph {
  int code;
  std::array<std::uint8_t, 16> bytes;
};

TEST(font8x16, TellingGlyphsByteForByte) {
  const TellingGlyph glyphs[] = {
      {0x41,
       {0xe0, 0xf0, 0x98, 0x8c, 0x98, 0xf0, 0xe0, 0x00, 0x0f, 0x0f, 0x00, 0x00, 0x00, 0x0f, 0x0f,
        0x00}},
      {0x30,
       {0xf0, 0xf8, 0x0c, 0xc4, 0xc4, 0x0c, 0xf8, 0xf0, 0x03, 0x07, 0x0c, 0x08, 0x08, 0x0c, 0x07,
        0x03}},
      {0x67,
       {0xc0, 0xe0, 0x20, 0x20, 0xc0, 0xe0, 0x20, 0x00, 0x27, 0x6f, 0x48, 0x48, 0x7f, 0x3f, 0x00,
        0x00}},
      {0x01,
       {0xf8, 0x04, 0x94, 0x84, 0x84, 0x94, 0x04, 0xf8, 0x07, 0x08, 0x08, 0x09, 0x09, 0x08, 0x08,
        0x07}},
      {0xDB,
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff}},
      {0x20, {}},
  };
  for (const auto& glyph : glyphs) {
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(font_8x16[glyph.code * 16 + i], glyph.bytes[i])
          << name(glyph.code) << " byte " << i;
    }
  }
}

TEST(font8x16, OnlyNulLineFeedSpaceAndFfAreBlank) {
  const std::set<int> blank = {0x00, 0x0A, 0x20, 0xFF};
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(lit_count(code) == 0, blank.count(code) == 1) << name(code);
  }
}

// Capitals and digits fill rows 2 to 11; small letters sit on row 11 with their x-height at row
// 5 or rise above it; only the descenders go below, and never into row 15.
TEST(font8x16, LettersAndDigitsStandInRows2To11) {
  const std::string descenders = "Qgjpqy";
  const std::string x_height = "acegmnopqrsuvwxyz";
  std::string tall = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string small = "abcdefghijklmnopqrstuvwxyz";
  for (char c : tall + small) {
    const int code = static_cast<unsigned char>(c);
    const bool descends = descenders.find(c) != std::string::npos;
    const int first = first_lit_row(code);
    EXPECT_GE(first, 2) << name(code);
    if (tall.find(c) != std::string::npos) {
      EXPECT_EQ(first, 2) << name(code) << " cap height";
    } else if (x_height.find(c) != std::string::npos) {
      EXPECT_EQ(first, 5) << name(code) << " x-height";
    } else {
      EXPECT_LT(first, 5) << name(code) << " ascender";
    }
    EXPECT_TRUE(row_lit(code, 11)) << name(code) << " stands on row 11";
    bool below = false;
    for (int row = 12; row <= 14; ++row) below = below || row_lit(code, row);
    EXPECT_EQ(below, descends) << name(code) << " descender";
    EXPECT_FALSE(row_lit(code, 15)) << name(code);
  }
}

TEST(font8x16, LettersKeepColumn7Dark) {
  for (int code = 0; code < 256; ++code) {
    if (!std::isalpha(code)) continue;
    for (int row = 0; row < 16; ++row) EXPECT_FALSE(lit(code, row, 7)) << name(code);
  }
}

TEST(font8x16, NoTwoGlyphsAlike) {
  for (int a = 0; a < 256; ++a) {
    for (int b = a + 1; b < 256; ++b) {
      if (lit_count(a) == 0) continue;
      bool same = true;
      for (int i = 0; i < 16 && same; ++i) same = font_8x16[a * 16 + i] == font_8x16[b * 16 + i];
      EXPECT_FALSE(same) << name(a) << " and " << name(b) << " are the same glyph";
    }
  }
}

// Light, medium and dark shade: one, two and three of every 2 x 2 pixels, so the density is the
// same everywhere in the cell and across cells.
TEST(font8x16, ShadesAreEvenQuarterHalfAndThreeQuarterDensity) {
  for (int level = 1; level <= 3; ++level) {
    const int code = 0xB0 + level - 1;
    for (int row = 0; row < 16; row += 2) {
      for (int col = 0; col < 8; col += 2) {
        const int count = lit(code, row, col) + lit(code, row, col + 1) + lit(code, row + 1, col) +
                          lit(code, row + 1, col + 1);
        EXPECT_EQ(count, level) << name(code) << " at row " << row << " column " << col;
      }
    }
  }
}

TEST(font8x16, BlocksFillTheirPartOfTheCell) {
  struct Block {
    int code;
    bool (*covers)(int row, int col);
  };
  const Block blocks[] = {
      {0xDB, [](int, int) { return true; }},        {0xDC, [](int row, int) { return row >= 8; }},
      {0xDD, [](int, int col) { return col < 4; }}, {0xDE, [](int, int col) { return col >= 4; }},
      {0xDF, [](int row, int) { return row < 8; }},
  };
  for (const auto& block : blocks) {
    for (int row = 0; row < 16; ++row) {
      for (int col = 0; col < 8; ++col) {
        EXPECT_EQ(lit(block.code, row, col), block.covers(row, col))
            << name(block.code) << " row " << row << " column " << col;
      }
    }
  }
}

// Arms of the box-drawing glyphs 0xB3 to 0xDA (0 none, 1 single, 2 double), from their names.
struct Arms {
  int up, down, left, right;
};
constexpr Arms box_arms[] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0},
    {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},
    {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},
    {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},
};
static_assert(std::size(box_arms) == 0xDA - 0xB3 + 1);

// The pixels of a cell edge as a bit mask along it.
enum class Edge { top, bottom, left, right };
unsigned edge(int code, Edge side) {
  unsigned mask = 0;
  if (side == Edge::top || side == Edge::bottom) {
    for (int col = 0; col < 8; ++col) {
      mask |= static_cast<unsigned>(lit(code, side == Edge::top ? 0 : 15, col)) << col;
    }
  } else {
    for (int row = 0; row < 16; ++row) {
      mask |= static_cast<unsigned>(lit(code, row, side == Edge::left ? 0 : 7)) << row;
    }
  }
  return mask;
}

// Every arm meets the cell edge with the same pixels as the straight line of its weight, so a
// box line continues in whichever neighbour stands beside it; a side without an arm stays dark.
TEST(font8x16, BoxLinesJoinTheirNeighboursAcrossCellEdges) {
  const unsigned vertical[] = {0, edge(0xB3, Edge::top), edge(0xBA, Edge::top)};
  const unsigned horizontal[] = {0, edge(0xC4, Edge::left), edge(0xCD, Edge::left)};
  EXPECT_NE(vertical[1], 0u);
  EXPECT_NE(horizontal[1], 0u);
  EXPECT_NE(vertical[1], vertical[2]);
  EXPECT_NE(horizontal[1], horizontal[2]);
  for (int code = 0xB3; code <= 0xDA; ++code) {
    const Arms& arms = box_arms[code - 0xB3];
    EXPECT_EQ(edge(code, Edge::top), vertical[arms.up]) << name(code) << " top";
    EXPECT_EQ(edge(code, Edge::bottom), vertical[arms.down]) << name(code) << " bottom";
    EXPECT_EQ(edge(code, Edge::left), horizontal[arms.left]) << name(code) << " left";
    EXPECT_EQ(edge(code, Edge::right), horizontal[arms.right]) << name(code) << " right";
  }
  // The straight lines run unbroken from edge to edge.
  for (int code : {0xB3, 0xBA}) {
    for (int row = 0; row < 16; ++row) {
      unsigned mask = 0;
      for (int col = 0; col < 8; ++col) mask |= static_cast<unsigned>(lit(code, row, col)) << col;
      EXPECT_EQ(mask, edge(code, Edge::top)) << name(code) << " row " << row;
    }
  }
  for (int code : {0xC4, 0xCD}) {
    for (int col = 0; col < 8; ++col) {
      unsigned mask = 0;
      for (int row = 0; row < 16; ++row) mask |= static_cast<unsigned>(lit(code, row, col)) << row;
      EXPECT_EQ(mask, edge(code, Edge::left)) << name(code) << " column " << col;
    }
  }
}

}  // namespace
