// The standard-output hook: putchar hands each character to a replaceable character sink. The
// sink from reset is null_putc, held in the initialised data that start-up copies, so the hook is
// valid from the first instruction of main and is never null.
#include "board/board-opt.h"

#include <cstdint>

namespace {

char_sink putchar_func = null_putc;

}  // namespace

// Read anew for every character: a board_stdout takes effect from the next character on.
void putchar(std::uint8_t c) { putchar_func(c); }

void board_stdout(char_sink sink) { putchar_func = sink; }

void null_putc(std::uint8_t /*c*/) {}
