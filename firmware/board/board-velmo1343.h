#pragma once

// Clocks to 72 MHz, then the error LED and the default error callback.
void board_init();
