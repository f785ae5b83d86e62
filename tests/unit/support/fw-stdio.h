#pragma once
// The firmware's printf and putchar as the host build names them (fw_printf, fw_putchar), so that
// a test program keeps the C library's own.
#include <cstdint>

int fw_printf(const char* format, ...);
void fw_putchar(std::uint8_t c);
