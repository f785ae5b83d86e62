// Board bring-up of the velmo1343.
#include "board/board-velmo1343.h"

#include "chip/cpu.h"
#include "lib/error.h"

// The order is fixed: error_init sets the LED pin up through IOCON, whose clock only cpu_init
// switches on, and every later error_set needs the callback that error_init installs.
void board_init() {
  cpu_init();
  error_init();
}
