#pragma once
// A picture of the whole font for people to review: 16 x 16 cells in code order, enlarged, on a
// grid, with the low hex digit of the code above each column and the high digit left of each row
// (drawn in the font itself).
#include <cstdint>
#include <vector>

#include "font-table.h"

namespace velmo::font {

struct RgbImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // row after row, 3 bytes a pixel
};

class FontSheet {
 public:
  explicit FontSheet(int scale) : scale_(scale) {}
  RgbImage render(const std::uint8_t* table) const;

 private:
  struct Rgb {
    std::uint8_t r, g, b;
  };
  void fill(RgbImage& image, int x, int y, int w, int h, Rgb colour) const;
  void draw_glyph(RgbImage& image, const std::uint8_t* bytes, int x, int y, Rgb ink) const;

  int scale_;
};

// Throws std::runtime_error with a one-line message on failure.
void write_png(const char* path, const RgbImage& image);

}  // namespace velmo::font
