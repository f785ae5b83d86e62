// The reboot counter: every start adds one to the count in EEPROM byte 0 and shows the new count
// on the LCD. Everything happens once per reset; the start-up code idles after main returns.
#include <cstdint>

#include "board/board-opt.h"
#include "board/board-velmo1343.h"
#include "devices/eeprom-i2c.h"
#include "devices/lcd-gfx.h"
#include "lib/tiny-stdio.h"

namespace {
constexpr std::uint16_t COUNT_ADDR = 0;
}

// The order matters: the console starts the millisecond tick that the I2C master waits on, so it
// comes before the first EEPROM access, and the error callback of board_init before that. The new
// count is stored before it is shown, so the screen shows only a count the EEPROM has accepted.
int main() {
  board_init();
  lcd_init();
  eeprom_init();
  board_stdout(lcd_putc);
  std::uint8_t count = eeprom_read(COUNT_ADDR);
  count = static_cast<std::uint8_t>(count + 1);  // 255 is followed by 0, as is an erased 0xFF
  eeprom_write_protect(0);
  eeprom_write(COUNT_ADDR, count);
  eeprom_write_protect(1);
  printf("Reboot Count: %d\n", static_cast<int>(count));
  return 0;
}
