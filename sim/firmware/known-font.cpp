/*
 * Compiles the included font bytes into one constant table.
 */
#include "firmware/known-font.h"

namespace velmo::sim {

// Missing bytes become zeros silently; extra ones fail to compile.
const std::array<std::uint8_t, 4096> kKnownConsoleFont = {
#include "font-8x16.inc"
};

}  // namespace velmo::sim
