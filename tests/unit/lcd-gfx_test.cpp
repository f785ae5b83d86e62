// Text console on a fake panel with a fake font: what the panel shows after each character, the
// bytes every repaint costs, and the cursor-blink callback.
#include "devices/lcd-gfx.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "call-log.h"
#include "fake-font-8x16.h"
#include "fake-gfx-hw.h"
#include "fake-timer.h"

namespace velmo::test {
namespace {

using Rows = std::array<std::string, 4>;

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { lcd_init(); }
  void put(const std::string& text) {
    for (const char c : text) lcd_putc(static_cast<std::uint8_t>(c));
  }
  // The bars on the panel; the console draws exactly one.
  std::vector<std::pair<int, int>> bars() const {
    std::vector<std::pair<int, int>> out;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 16; ++c) {
        if (panel.bar_at(r, c)) out.emplace_back(r, c);
      }
    }
    return out;
  }

  CallLog log;
  FakePanel panel;
  FakeTimers timers;
};

TEST_F(ConsoleTest, InitStartsTimeBaseAndControllerArmsTheBlinkAndPaintsABlankScreen) {
  log.clear();
  panel.clear_counts();
  lcd_init();
  const std::vector<std::string> expected = {"delay_init()", "timer_init()", "glcd_hw_init()",
                                             "timer_setup(1000)", "timer_setcb()"};
  EXPECT_EQ(log.calls(), expected);
  EXPECT_NE(timers.callback, nullptr);
  EXPECT_EQ(panel.pages, FakePanel::render({}, 0, 0));
  EXPECT_EQ(panel.command_bytes, 30);
  EXPECT_EQ(panel.data.size(), 1026U);
}

// The whole panel goes out again for every character, control codes included: 8 pages of an
// address and 128 data bytes, then the bar (two addresses, two bytes).
TEST_F(ConsoleTest, EveryCharacterCostsOneFullRepaint) {
  for (const int c : {0x41, 0x0A, 0x0D, 0x09, 0x00, 0xFF}) {
    panel.clear_counts();
    lcd_putc(static_cast<std::uint8_t>(c));
    EXPECT_EQ(panel.gotos, 10) << c;
    EXPECT_EQ(panel.command_bytes, 30) << c;
    ASSERT_EQ(panel.data.size(), 1026U) << c;
    for (int i = 0; i < 1024; ++i) {
      EXPECT_EQ(panel.data[i].page, i / 128);
      EXPECT_EQ(panel.data[i].column, i % 128);
    }
  }
}

struct LayoutCase {
  const char* name;
  std::string input;
  Rows rows;
  int cursor_row;
  int cursor_col;
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }

class ConsoleLayoutTest : public ConsoleTest, public ::testing::WithParamInterface<LayoutCase> {};

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConsoleLayoutTest,
    ::testing::Values(
        LayoutCase{"OneDigitCount", "Reboot Count: 5\n", {"Reboot Count: 5"}, 1, 0},
        LayoutCase{"TwoDigitCountFillsTheRow", "Reboot Count: 10\n", {"Reboot Count: 10"}, 2, 0},
        LayoutCase{"ThreeDigitCountWraps", "Reboot Count: 100\n", {"Reboot Count: 10", "0"}, 2, 0},
        LayoutCase{"SixteenthCellWrapsAtOnce", "0123456789abcdef", {"0123456789abcdef"}, 1, 0},
        LayoutCase{"CarriageReturnOverwrites", "abcdef\rXY", {"XYcdef"}, 0, 2},
        LayoutCase{"TabIsFourSpaces", "a\tb", {"a    b"}, 0, 6},
        LayoutCase{"TabWrapsAtColumn14", "0123456789abcd\tx", {"0123456789abcd", "  x"}, 1, 3},
        LayoutCase{"LineFeedOnTheLastRowScrolls", "1\n2\n3\n4\n5", {"2", "3", "4", "5"}, 3, 1},
        LayoutCase{"LastCellOfTheScreenScrolls",
                   "top\n\n\n0123456789abcdef",
                   {"", "", "0123456789abcdef", ""},
                   3,
                   0},
        LayoutCase{"OtherCodesAreShownWithTheirGlyphs",
                   std::string("\x00\x08\x7F\xB0\xFF\x1B\x0C", 7),
                   {std::string("\x00\x08\x7F\xB0\xFF\x1B\x0C", 7)},
                   0,
                   7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ConsoleLayoutTest, PanelShowsTheTextAndTheBarAtTheCursor) {
  const LayoutCase& c = GetParam();
  put(c.input);
  Rows padded;
  for (int r = 0; r < 4; ++r) padded[r] = (c.rows[r] + std::string(16, ' ')).substr(0, 16);
  EXPECT_EQ(panel.text(), padded);
  EXPECT_EQ(panel.pages, FakePanel::render(c.rows, c.cursor_row, c.cursor_col));
}

// Whatever arrives, the cursor stays on the screen: one bar after every character.
TEST_F(ConsoleTest, CursorStaysOnTheScreenForEveryCode) {
  for (int round = 0; round < 3; ++round) {
    for (int code = 0; code < 256; ++code) {
      lcd_putc(static_cast<std::uint8_t>(code));
      ASSERT_EQ(bars().size(), 1U) << "after code " << code;
    }
  }
}

// The blink state starts at 0, so the first call clears the bar (the glyph's two bytes go back),
// the next draws it, and each call re-arms the timer. Only this test calls it.
TEST_F(ConsoleTest, BlinkClearsThenDrawsTheBarAndRearmsTheTimer) {
  put("\nabcd\r");  // cursor on the 'a' at row 1, column 0
  const std::vector<FakePanel::DataByte> clear = {{2, 0, fake_glyph_byte('a', 0)},
                                                  {3, 0, fake_glyph_byte('a', 8)}};
  const std::vector<FakePanel::DataByte> draw = {{2, 0, 0xFF}, {3, 0, 0xFF}};
  for (const auto* expected : {&clear, &draw, &clear}) {
    panel.clear_counts();
    log.clear();
    timers.fire();
    EXPECT_EQ(panel.data, *expected);
    EXPECT_EQ(log.calls(), std::vector<std::string>{"timer_setup(1000)"});
  }
  EXPECT_TRUE(bars().empty());  // the last call cleared it
  // A repaint draws the bar whatever the blink phase.
  lcd_putc('x');
  EXPECT_EQ(panel.pages, FakePanel::render({"", "xbcd"}, 1, 1));
}

}  // namespace
}  // namespace velmo::test
