#pragma once
// Fake of bus/spi: records the calls; spi_get_config answers this word.
#include <cstdint>

namespace velmo::test {
inline constexpr std::uint32_t FAKE_SPI_CONFIG = 0x0004B3C7;
}
