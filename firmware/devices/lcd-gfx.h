#pragma once
#include <cstdint>

void lcd_init();
// The console's character sink.
void lcd_putc(std::uint8_t c);
