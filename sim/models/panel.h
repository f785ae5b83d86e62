#pragma once
// The LCD panel as a person sees it: 128 × 64 dots, (0, 0) at the top left of the glass, after the
// controller's display start line, segment and common directions, reverse and all-points modes.

#include <array>
#include <cstdint>

namespace velmo::sim {

struct PanelImage {
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 64;
  bool display_on = false;  // off: the glass is blank whatever the display memory holds
  std::array<std::uint8_t, kWidth * kHeight> dots{};  // 1: dark dot (lit segment)

  bool lit(int x, int y) const { return dots[static_cast<std::size_t>(y * kWidth + x)] != 0; }
  void set(int x, int y, bool on) { dots[static_cast<std::size_t>(y * kWidth + x)] = on ? 1 : 0; }
  bool operator==(const PanelImage&) const = default;
};

}  // namespace velmo::sim
