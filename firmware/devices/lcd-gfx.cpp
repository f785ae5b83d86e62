// Text console of 4 rows x 16 columns of 8 x 16 cells on the graphic LCD, with a bar cursor. The
// screen lives in a 64-byte character buffer; after every character the whole panel is sent again
// from it and the font, so the panel's own memory is the only frame buffer.
#include "devices/lcd-gfx.h"

#include <cstdint>
#include <cstring>

#include "devices/font-8x16.h"
#include "devices/gfx-hw.h"
#include "time/delay.h"
#include "time/timer-opt.h"
#include "time/timer.h"

namespace {

constexpr int ROWS = 4;
constexpr int COLS = 16;
constexpr int PAGES = 8;  // a text row covers pages 2r (upper glyph half) and 2r + 1 (lower)
constexpr int CELL_WIDTH = 8;
constexpr int GLYPH_BYTES = 16;
constexpr int LOWER_HALF = 8;  // offset of a glyph's lower-half bytes
constexpr std::uint8_t SPACE = 0x20;
constexpr std::uint8_t LINE_FEED = 0x0A;
constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;
constexpr std::uint8_t TAB = 0x09;
constexpr int TAB_SPACES = 4;
constexpr std::uint8_t CURSOR_BAR = 0xFF;  // one pixel column, all eight rows of a page
constexpr std::uint32_t BLINK_MS = 1000;
static_assert(ROWS * 2 == PAGES && COLS * CELL_WIDTH == 128);
static_assert(sizeof font_8x16 == 256 * GLYPH_BYTES);

// Every code 0x00-0xFF is a cell content; the cursor always stands on a cell of the screen.
std::uint8_t mbuf[ROWS][COLS];
std::uint8_t cursor_row;
std::uint8_t cursor_col;
timer blink_timer;

// The leftmost pixel column of the cursor cell, upper and lower page.
void lcd_put_cursor_column(std::uint8_t upper, std::uint8_t lower) {
  const auto column = static_cast<std::uint8_t>(cursor_col * CELL_WIDTH);
  glcd_goto(static_cast<std::uint8_t>(cursor_row * 2), column);
  glcd_write_data(upper);
  glcd_goto(static_cast<std::uint8_t>(cursor_row * 2 + 1), column);
  glcd_write_data(lower);
}

void lcd_draw_cursor() { lcd_put_cursor_column(CURSOR_BAR, CURSOR_BAR); }

// Puts back the two glyph bytes that the bar replaced.
void lcd_clear_cursor() {
  const std::uint8_t* glyph = &font_8x16[mbuf[cursor_row][cursor_col] * GLYPH_BYTES];
  lcd_put_cursor_column(glyph[0], glyph[LOWER_HALF]);
}

// Each page is one address command set and 128 data bytes: the controller advances its column
// after each byte.
void lcd_repaint() {
  for (int page = 0; page < PAGES; ++page) {
    glcd_goto(static_cast<std::uint8_t>(page), 0);
    const int half = (page % 2) * LOWER_HALF;
    for (int col = 0; col < COLS; ++col) {
      const std::uint8_t* glyph = &font_8x16[mbuf[page / 2][col] * GLYPH_BYTES + half];
      for (int i = 0; i < CELL_WIDTH; ++i) glcd_write_data(glyph[i]);
    }
  }
  lcd_draw_cursor();
}

// The old row 0 is lost; the cursor stays where it is.
void lcd_shift_one_row_up() {
  for (int row = 1; row < ROWS; ++row) std::memcpy(mbuf[row - 1], mbuf[row], COLS);
  std::memset(mbuf[ROWS - 1], SPACE, COLS);
}

// Below the last row the screen scrolls instead of the cursor leaving it.
void lcd_inc_cursor_row() {
  ++cursor_row;
  if (cursor_row > ROWS - 1) {
    lcd_shift_one_row_up();
    cursor_row = ROWS - 1;
  }
}

// Stores the character and moves on; writing the sixteenth cell of a row wraps at once.
void _lcd_normal_putc(std::uint8_t c) {
  mbuf[cursor_row][cursor_col] = c;
  ++cursor_col;
  if (cursor_col > COLS - 1) {
    cursor_col = 0;
    lcd_inc_cursor_row();
  }
}

// Line feed, carriage return and tab are the only control codes; every other code, 0x00 and 0x7F
// to 0xFF included, is shown with its glyph.
void _lcd_putc(std::uint8_t c) {
  switch (c) {
    case LINE_FEED:
      cursor_col = 0;
      lcd_inc_cursor_row();
      break;
    case CARRIAGE_RETURN:
      cursor_col = 0;
      break;
    case TAB:  // four spaces from the cursor on, no tab stops
      for (int i = 0; i < TAB_SPACES; ++i) _lcd_normal_putc(SPACE);
      break;
    default:
      _lcd_normal_putc(c);
      break;
  }
}

// Cursor-blink callback of blink_timer: hides the bar, shows it, hides it, one second each. Only
// a walk of the poll list would call it.
void blink(void* arg) {
  static_cast<void>(arg);
  static std::uint8_t state;
  if (state != 0) {
    lcd_draw_cursor();
  } else {
    lcd_clear_cursor();
  }
  state = state != 0 ? 0 : 1;
  timer_setup(&blink_timer, BLINK_MS);
}

}  // namespace

void lcd_init() {
  delay_init();
  timer_init();
  glcd_hw_init();
  cursor_row = 0;
  cursor_col = 0;
  std::memset(mbuf, SPACE, sizeof mbuf);
  timer_setup(&blink_timer, BLINK_MS);
  timer_setcb(&blink_timer, blink);
  lcd_repaint();
}

// One full repaint per character, control codes included.
void lcd_putc(std::uint8_t c) {
  _lcd_putc(c);
  lcd_repaint();
}
