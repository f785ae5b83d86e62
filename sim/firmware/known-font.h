#pragma once
// The console font this project's firmware ships (firmware/devices/font-8x16.txt, made into a
// table by velmo-fontgen at build time), so that the font of an image without symbols can be
// found by its bytes in flash.

#include <array>
#include <cstdint>

namespace velmo::sim {

extern const std::array<std::uint8_t, 4096> kKnownConsoleFont;

}  // namespace velmo::sim
