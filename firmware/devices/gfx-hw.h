/*
 * Sends single bytes to the LCD controller; glcd_hw_init must run first.
 */
#pragma once
#include <cstdint>

void glcd_hw_init();
void glcd_write_cmd(std::uint8_t byte);
void glcd_write_data(std::uint8_t byte);
void glcd_goto(std::uint8_t page, std::uint8_t column);
