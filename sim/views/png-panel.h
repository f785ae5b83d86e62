#pragma once
// The panel as a person sees it, as a PNG: yellow-green glass with dark dots, each dot of the
// panel a square of `scale` pixels (a one-pixel gap between dots from scale 3 on, as on the
// glass), a margin of glass around the 128 × 64 dots and a dark bezel around that. A display that
// is off shows blank glass.

#include <cstdint>
#include <string>
#include <vector>

#include "models/panel.h"

namespace velmo::sim {

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct PanelPngStyle {
  static constexpr Rgb kBezel{0x26, 0x28, 0x24};
  static constexpr Rgb kGlass{0xB4, 0xC8, 0x4E};
  static constexpr Rgb kDotOff{0xA8, 0xBC, 0x48};  // the faint grid of an unlit dot
  static constexpr Rgb kDotOn{0x1E, 0x28, 0x16};

  int scale = 4;

  int bezel() const { return 3 * scale; }
  int margin() const { return 4 * scale; }  // glass between the bezel and the dots
  int width() const { return 2 * (bezel() + margin()) + PanelImage::kWidth * scale; }
  int height() const { return 2 * (bezel() + margin()) + PanelImage::kHeight * scale; }
  // Top-left pixel of dot (x, y).
  int dot_left(int x) const { return bezel() + margin() + x * scale; }
  int dot_top(int y) const { return bezel() + margin() + y * scale; }
  int dot_size() const { return scale >= 3 ? scale - 1 : scale; }
};

// PNG bytes of the panel. Throws std::invalid_argument for a scale outside 1 to 32, and
// std::runtime_error when libpng fails.
std::vector<std::uint8_t> encode_panel_png(const PanelImage& panel,
                                           const PanelPngStyle& style = {});

// Writes the PNG to a file; throws std::runtime_error with a one-line message on failure.
void write_panel_png(const PanelImage& panel, const std::string& path,
                     const PanelPngStyle& style = {});

// The file for boot `boot` (from 1) of `boots`: the path itself for a single boot, otherwise the
// boot number before the extension ("panel.png" → "panel-2.png").
std::string numbered_path(const std::string& path, int boot, int boots);

}  // namespace velmo::sim
