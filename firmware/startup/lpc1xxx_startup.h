#pragma once
#include <cstdint>

// Symbols of the link layout (lpc1343.ld).
extern "C" {
extern std::uint8_t _etext[];
extern std::uint8_t _data[];
extern std::uint8_t _edata[];
extern std::uint8_t _bss[];
extern std::uint8_t _ebss[];
extern std::uint8_t stack_entry[];
}

// Reset handler: prepares the static data, calls main, then idles forever.
[[noreturn]] void entry();
