#pragma once
#include <cstdint>

// A character sink takes one character as an unsigned 8-bit value.
using char_sink = void (*)(std::uint8_t c);

// Hands the character to the current sink. This is the firmware's own routine, not the C
// library's: do not include <cstdio> beside this header.
void putchar(std::uint8_t c);
void board_stdout(char_sink sink);
void null_putc(std::uint8_t c);
