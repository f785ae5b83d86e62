#pragma once
// The LCD panel drawn in a terminal, so that a person sees the screen as it looks: Unicode
// braille cells (2 × 4 dots each: 64 × 16 characters) or half blocks (1 × 2 dots: 128 × 32),
// inside a frame. A dark (lit) dot is drawn as ink.

#include <optional>
#include <string>
#include <string_view>

#include "models/panel.h"

namespace velmo::sim {

enum class PanelStyle : std::uint8_t { Braille, HalfBlocks };

// "braille" or "blocks".
std::optional<PanelStyle> parse_panel_style(std::string_view text);

// The framed picture, one line per terminal row, each ending in '\n'. A panel whose display is
// off shows blank glass, with "display off" in the frame.
std::string render_panel(const PanelImage& panel, PanelStyle style);

}  // namespace velmo::sim
