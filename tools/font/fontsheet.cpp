// velmo-fontsheet OUT.png: draws the firmware's own font table (the bytes it ships, decoded from
// the panel's column layout) as a sheet of 16 x 16 glyphs, three times enlarged.
#include <iostream>
#include <stdexcept>

#include "devices/font-8x16.h"
#include "font-sheet.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmo-fontsheet OUT.png\n";
    return 2;
  }
  try {
    constexpr int scale = 3;
    velmo::font::write_png(argv[1], velmo::font::FontSheet(scale).render(font_8x16));
  } catch (const std::runtime_error& error) {
    std::cerr << "velmo-fontsheet: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
