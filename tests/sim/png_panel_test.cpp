/*
 * Encodes a panel as a PNG, decodes the bytes again with libpng and compares single pixels with
 * the panel's dots. The expected positions come from the same style object that is handed to the
 * encoder, so the tests follow its geometry instead of fixed coordinates. Rejected arguments and
 * the numbering of file names are checked without decoding.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <stdexcept>

#include "views/png-panel.h"

namespace velmo::sim {
namespace {

// Pixels are packed row by row, three bytes each: in an image 100 wide, (2, 1) starts at byte (100
// + 2) * 3 = 306. The caller keeps x and y inside the image.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(int x, int y) const {
    const auto i = static_cast<std::size_t>((y * width + x) * 3);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Decoded decode(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    throw std::runtime_error(image.message);
  }
  // Set between the two calls: the first fills in the file's own format, and both the buffer size
  // and the conversion follow this field.
  image.format = PNG_FORMAT_RGB;
  Decoded d{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) {
    throw std::runtime_error(image.message);
  }
  return d;
}

// Corners, edges and an irregular pattern, so that a flipped or shifted image cannot pass.
PanelImage pattern() {
  PanelImage p;
  p.display_on = true;
  for (int x = 0; x < PanelImage::kWidth; ++x) {
    for (int y = 0; y < PanelImage::kHeight; ++y) p.set(x, y, (x * 7 + y * 3) % 11 == 0);
  }
  // Neighbouring corners differ, so a mirror image in either axis swaps lit and unlit.
  p.set(0, 0, true);
  p.set(127, 0, false);
  p.set(0, 63, false);
  p.set(127, 63, true);
  return p;
}

TEST(PanelPng, EachDotShowsLitOrUnlitAtEveryScale) {
  const PanelImage panel = pattern();
  for (int scale : {1, 2, 4}) {
    SCOPED_TRACE(scale);
    const PanelPngStyle style{.scale = scale};
    const Decoded img = decode(encode_panel_png(panel, style));
    ASSERT_EQ(img.width, style.width());
    ASSERT_EQ(img.height, style.height());
    EXPECT_EQ(img.at(0, 0), PanelPngStyle::kBezel);
    EXPECT_EQ(img.at(style.bezel(), style.bezel()), PanelPngStyle::kGlass);
    for (int y = 0; y < PanelImage::kHeight; ++y) {
      for (int x = 0; x < PanelImage::kWidth; ++x) {
        const Rgb want = panel.lit(x, y) ? PanelPngStyle::kDotOn : PanelPngStyle::kDotOff;
        // Both corners of the dot's square carry its colour.
        const int last = style.dot_size() - 1;
        ASSERT_EQ(img.at(style.dot_left(x), style.dot_top(y)), want) << x << "," << y;
        ASSERT_EQ(img.at(style.dot_left(x) + last, style.dot_top(y) + last), want) << x << "," << y;
      }
    }
    // Of the scales tried, only 4 gets here; the pixel tested lies just left of column 1.
    if (scale >= 3) {  // the gap between dots is glass
      EXPECT_EQ(img.at(style.dot_left(1) - 1, style.dot_top(0)), PanelPngStyle::kGlass);
    }
  }
}

TEST(PanelPng, DisplayOffShowsBlankGlass) {
  PanelImage panel = pattern();
  // The dots stay set in the panel, so only this flag can blank them.
  panel.display_on = false;
  const PanelPngStyle style;
  const Decoded img = decode(encode_panel_png(panel, style));
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const Rgb c = img.at(x, y);
      ASSERT_TRUE(c == PanelPngStyle::kGlass || c == PanelPngStyle::kBezel) << x << "," << y;
    }
  }
}

TEST(PanelPng, RejectsScaleOutOfRangeAndUnwritablePath) {
  EXPECT_THROW(encode_panel_png(PanelImage{}, {.scale = 0}), std::invalid_argument);
  EXPECT_THROW(encode_panel_png(PanelImage{}, {.scale = 33}), std::invalid_argument);
  // The scale is left at its default, so the path alone causes this error.
  EXPECT_THROW(write_panel_png(PanelImage{}, "/nonexistent-dir/panel.png"), std::runtime_error);
}

TEST(PanelPng, NumbersTheFileOnlyWhenThereAreSeveralBoots) {
  struct Case {
    const char* path;
    int boot, boots;
    const char* want;
  };
  // The number goes before the extension, or at the end when there is none.
  for (const Case& c :
       {Case{"panel.png", 1, 1, "panel.png"}, Case{"panel.png", 2, 3, "panel-2.png"},
        Case{"out/lcd.png", 1, 2, "out/lcd-1.png"}, Case{"lcd", 3, 3, "lcd-3"}}) {
    EXPECT_EQ(numbered_path(c.path, c.boot, c.boots), c.want);
  }
}

}  // namespace
}  // namespace velmo::sim
