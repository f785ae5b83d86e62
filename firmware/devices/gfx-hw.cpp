// The 128 x 64 graphic LCD's controller (ST7565 command set) on SSP0, write-only. Every byte is a
// chip-select frame of its own, sent with the SPI settings taken at start-up.
#include "devices/gfx-hw.h"

#include <cstdint>

#include "bus/spi.h"
#include "chip/gpio.h"
#include "time/delay.h"

namespace {

// Control lines (pin codes: port in bits 7-4, pin in bits 3-0).
constexpr int PIN_RESET = 0x1A;  // P1_10, low: controller held in reset
constexpr int PIN_CS = 0x19;     // P1_9, low: controller selected
constexpr int PIN_A0 = 0x18;     // P1_8, 1: display data, 0: command

constexpr std::uint32_t SPI_KHZ = 100;
constexpr std::uint8_t SPI_CPOL = 1;
constexpr std::uint8_t SPI_CPHA = 1;
constexpr std::uint32_t RESET_PULSE_MS = 1;

constexpr std::uint8_t CMD_PAGE = 0xB0;         // OR page 0-7
constexpr std::uint8_t CMD_COLUMN_HIGH = 0x10;  // OR column bits 7:4
constexpr std::uint8_t COLUMN_LOW_MASK = 0x0F;  // column bits 3:0, sent as they are

// Sent once after the hardware reset, in this order.
constexpr std::uint8_t startup_commands[] = {
    0xE2,  // reset the controller's settings
    0xA3,  // LCD bias 1/7
    0xAF,  // display on
    0xA0,  // segment driver direction normal
    0xC8,  // common output scan direction reversed
    0x22,  // internal resistor ratio setting 2
    0x81,  // electronic volume mode set, value follows
    0x2F,  //   volume 0x2F (47 of 0-63)
    0x2F,  // power control: booster, voltage regulator, voltage follower on
    0x40,  // display start line 0
    0xB0,  // page address 0
    0x10,  // column address, upper half 0
    0x00,  // column address, lower half 0
    0xAF,  // display on
    0xA4,  // normal display, not all points on
};
static_assert(sizeof startup_commands == 15);

// The SPI settings of this driver, put back before every byte.
std::uint32_t saved_config;

// Every byte takes the same road: glcd_write_cmd or glcd_write_data restores the SPI settings and
// sets A0 and CS in its own order, then both go on into send_byte, which shifts the byte out and
// releases CS. Only the SPI restore and the two line settings exist twice. The jump into
// send_byte costs a branch per byte; leaving out GCC's first scheduling pass in these three
// functions wins it back: that pass hoists the GPIO base address above the SPI configuration
// stores, which takes a fifth register and so a push and a pop on every byte. Each byte keeps
// the timing of the two separate copies this replaced.
//
// CS rises only after spi_tx_rx, which returns once the byte has left completely.
[[gnu::noinline, gnu::optimize("no-schedule-insns")]] void send_byte(std::uint8_t byte) {
  static_cast<void>(spi_tx_rx(byte));
  gpio_set_pin(PIN_CS, 1);
}

}  // namespace

void glcd_hw_init() {
  delay_init();  // the reset pulse below is timed on the tick
  gpio_init();
  gpio_enable_pin(PIN_RESET);
  gpio_enable_pin(PIN_CS);
  gpio_enable_pin(PIN_A0);
  gpio_direction_output(PIN_RESET, 1);
  gpio_direction_output(PIN_CS, 1);
  gpio_direction_output(PIN_A0, 1);
  spi_init(SPI_KHZ, SPI_CPOL, SPI_CPHA);
  saved_config = spi_get_config();
  gpio_set_pin(PIN_RESET, 0);
  mdelay(RESET_PULSE_MS);
  gpio_set_pin(PIN_RESET, 1);
  for (const std::uint8_t command : startup_commands) glcd_write_cmd(command);
}

// A0 settles before the controller is selected.
[[gnu::noinline, gnu::optimize("no-schedule-insns")]] void glcd_write_cmd(std::uint8_t byte) {
  spi_set_config(saved_config);
  gpio_set_pin(PIN_A0, 0);
  gpio_set_pin(PIN_CS, 0);
  send_byte(byte);
}

// Here the controller is selected first and A0 rises after; both are stable before the first
// clock edge.
[[gnu::noinline, gnu::optimize("no-schedule-insns")]] void glcd_write_data(std::uint8_t byte) {
  spi_set_config(saved_config);
  gpio_set_pin(PIN_CS, 0);
  gpio_set_pin(PIN_A0, 1);
  send_byte(byte);
}

// Page, then the column's lower and upper halves; the controller takes the halves in any order.
void glcd_goto(std::uint8_t page, std::uint8_t column) {
  glcd_write_cmd(static_cast<std::uint8_t>(CMD_PAGE | page));
  glcd_write_cmd(static_cast<std::uint8_t>(column & COLUMN_LOW_MASK));
  glcd_write_cmd(static_cast<std::uint8_t>(CMD_COLUMN_HIGH | (column >> 4)));
}
