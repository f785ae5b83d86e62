/*
 * Draws the panel into an RGB buffer and has libpng compress it in memory. The picture is built
 * from opaque rectangles, back to front: bezel, glass, then one square per dot, so later fills
 * cover earlier ones. The style supplies all the geometry, and the file writer only stores the
 * bytes that the encoder returns.
 */
#include "views/png-panel.h"

#include <png.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace velmo::sim {

std::vector<std::uint8_t> encode_panel_png(const PanelImage& panel, const PanelPngStyle& style) {
  if (style.scale < 1 || style.scale > 32) {
    throw std::invalid_argument("panel scale must be 1 to 32, not " + std::to_string(style.scale));
  }
  const int width = style.width();
  const int height = style.height();
  // Three bytes per pixel, rows tightly packed. Scale 4 gives 568 × 312 pixels; the largest scale,
  // 32, gives 4544 × 2496, about 34 million bytes, which still fits the int product.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
  // Does no clipping: the rectangle must lie inside the picture.
  auto fill = [&](int left, int top, int w, int h, Rgb colour) {
    for (int y = top; y < top + h; ++y) {
      for (int x = left; x < left + w; ++x) {
        const auto at = static_cast<std::size_t>((y * width + x) * 3);
        rgb[at] = colour.r;
        rgb[at + 1] = colour.g;
        rgb[at + 2] = colour.b;
      }
    }
  };
  fill(0, 0, width, height, PanelPngStyle::kBezel);
  fill(style.bezel(), style.bezel(), width - 2 * style.bezel(), height - 2 * style.bezel(),
       PanelPngStyle::kGlass);
  if (panel.display_on) {
    for (int y = 0; y < PanelImage::kHeight; ++y) {
      for (int x = 0; x < PanelImage::kWidth; ++x) {
        fill(style.dot_left(x), style.dot_top(y), style.dot_size(), style.dot_size(),
             panel.lit(x, y) ? PanelPngStyle::kDotOn : PanelPngStyle::kDotOff);
      }
    }
  }

  // libpng's simplified API: no longjmp error handling to guard.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
  }
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
  }
  // The second call sets size to the bytes really written, so the vector is cut to that.
  png.resize(size);
  return png;
}

void write_panel_png(const PanelImage& panel, const std::string& path, const PanelPngStyle& style) {
  const std::vector<std::uint8_t> png = encode_panel_png(panel, style);
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Flushing here brings out write errors that the destructor would swallow; a failed open also
  // shows up here.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

// Only the last extension counts: "out/panel.png" for boot 2 of 3 becomes "out/panel-2.png".
std::string numbered_path(const std::string& path, int boot, int boots) {
  if (boots <= 1) return path;
  const std::filesystem::path p(path);
  std::filesystem::path numbered = p.parent_path() / p.stem();
  numbered += "-" + std::to_string(boot);
  numbered += p.extension();
  return numbered.string();
}

}  // namespace velmo::sim
