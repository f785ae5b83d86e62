#pragma once
#include <cstdint>

std::uint32_t spi_init(std::uint32_t khz, std::uint8_t cpol, std::uint8_t cpha);
std::uint8_t spi_tx_rx(std::uint8_t byte);
// Bus configuration word: the whole of CR0 and CPSR.
std::uint32_t spi_get_config();
void spi_set_config(std::uint32_t config);
