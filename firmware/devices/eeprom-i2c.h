/*
 * Reads and writes single EEPROM bytes; eeprom_init comes first, and addresses wrap at 256.
 */
#pragma once
#include <cstdint>

void eeprom_init();
void eeprom_write(std::uint16_t addr, std::uint8_t data);
std::uint8_t eeprom_read(std::uint16_t addr);
void eeprom_write_protect(std::uint8_t on);
