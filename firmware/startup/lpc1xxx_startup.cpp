// Reset handler. The core has loaded the stack pointer from vector word 0 and jumps here from
// word 1, still on the 12 MHz RC oscillator, with interrupts unmasked. entry prepares the static
// data and runs main; nothing else (no clock, no vector relocation, no constructors).
//
// Both loops work byte by byte, so neither region needs alignment or a length that is a multiple
// of 4. This file is built with -fno-tree-loop-distribute-patterns: the loops must stay loops and
// not become calls of memcpy and memset, which would run before their own data is in place.
#include "startup/lpc1xxx_startup.h"

#include <cstdint>

int main();

namespace {

// Addresses compared as plain unsigned numbers: the symbols belong to no common C++ object.
std::uintptr_t address(const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); }

}  // namespace

void entry() {
  // The .data image is stored in flash right behind .text.
  const std::uint8_t* src = _etext;
  for (std::uint8_t* dst = _data; address(dst) < address(_edata); ++dst, ++src) *dst = *src;

  for (std::uint8_t* dst = _bss; address(dst) < address(_ebss); ++dst) *dst = 0;

  main();

  // main's result is ignored; the SysTick tick goes on being served here until the next reset.
  for (;;) {
  }
}
