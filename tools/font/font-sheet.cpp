/*
 * Paints a packed font table into an RGB pixel buffer and saves such a buffer as a PNG. Rendering
 * works from back to front: paper, then a solid grid-coloured block, then labels and cells on top.
 * The grid lines are simply what the cells leave uncovered, so the order of the fills matters.
 */
#include "font-sheet.h"

#include <png.h>

#include <stdexcept>
#include <string>

namespace velmo::font {

void FontSheet::fill(RgbImage& image, int x, int y, int w, int h, Rgb colour) const {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      // Nothing is clipped, so the rectangle must lie inside the image. The cast makes the index
      // arithmetic unsigned and as wide as size_t.
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(row) * image.width + col) * 3];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

void FontSheet::draw_glyph(RgbImage& image, const std::uint8_t* bytes, int x, int y,
                           Rgb ink) const {
  const Glyph glyph = unpack_columns(bytes);
  for (int row = 0; row < glyph_height; ++row) {
    for (int col = 0; col < glyph_width; ++col) {
      // Dark pixels are not drawn, so the background must already be there.
      if (glyph.lit(row, col)) fill(image, x + col * scale_, y + row * scale_, scale_, scale_, ink);
    }
  }
}

RgbImage FontSheet::render(const std::uint8_t* table) const {
  constexpr Rgb paper{255, 255, 255}, ink{0, 0, 0}, grid{170, 170, 190}, label{40, 90, 170};
  const int cell_w = glyph_width * scale_ + 1, cell_h = glyph_height * scale_ + 1;
  // One label cell before the first column and above the first row, then the 16 x 16 cells,
  // each with a one-pixel grid line on its left and top, and a closing line.
  RgbImage image;
  // Seventeen cells are the label cell plus sixteen codes. At scale 3 a cell is 25 x 49, which
  // gives 426 x 834 pixels.
  image.width = cell_w * 17 + 1;
  image.height = cell_h * 17 + 1;
  image.pixels.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
  fill(image, 0, 0, image.width, image.height, paper);
  fill(image, cell_w, cell_h, image.width - cell_w, image.height - cell_h, grid);
  const auto hex_glyph = [&](int digit) {
    return table + glyph_offset(digit < 10 ? '0' + digit : 'A' + digit - 10);
  };
  for (int i = 0; i < 16; ++i) {
    draw_glyph(image, hex_glyph(i), cell_w * (i + 1) + 1, 1, label);
    draw_glyph(image, hex_glyph(i), 1, cell_h * (i + 1) + 1, label);
  }
  for (int code = 0; code < glyph_count; ++code) {
    // Code 0x41 at scale 3 is column 1, row 4, so its glyph starts at x = 51, y = 246.
    const int x = cell_w * (code % 16 + 1) + 1, y = cell_h * (code / 16 + 1) + 1;
    fill(image, x, y, cell_w - 1, cell_h - 1, paper);
    draw_glyph(image, table + glyph_offset(code), x, y, ink);
  }
  return image;
}

void write_png(const char* path, const RgbImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  // The zero row stride tells libpng that the rows are tightly packed.
  if (!png_image_write_to_file(&png, path, 0, image.pixels.data(), 0, nullptr)) {
    const std::string reason = png.message;
    png_image_free(&png);
    throw std::runtime_error(std::string("cannot write ") + path + ": " + reason);
  }
}

}  // namespace velmo::font
