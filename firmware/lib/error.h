/*
 * Passes error codes to one replaceable callback; error_set returns only if that does.
 */
#pragma once
#include <cstdint>

enum : std::uint8_t { ERR_NONE = 0, ERR_ADDR_NACK = 1, ERR_DATA_NACK = 2 };

using error_callback = void (*)(std::uint8_t code);

void error_init();
void error_set(std::uint8_t code);
void error_setcb(error_callback cb);
