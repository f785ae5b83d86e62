/*
 * Tests the LCD controller model by driving its lines as the firmware does: A0, CS, RESET and
 * whole SPI frames at simulated times. Commands change the settings and data bytes fill the RAM;
 * panel() then combines both into the picture on the glass. The tests check those three results,
 * the log of accepted bytes and the diagnostics. Most begin with start_up(), because the settings
 * it leaves are what their expected values build on.
 */
#include "models/st7565-lcd.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo::sim {
namespace {

constexpr Ticks kBit = 720;  // 100 kHz
constexpr Ticks kFrame = 8 * kBit;

class St7565LcdTest : public ::testing::Test {
 protected:
  // One byte the way the firmware sends it: A0, CS low, the frame, CS high.
  void send(std::uint8_t byte, bool data, bool cpol = true, bool cpha = true) {
    // The gaps of 10 ticks give CS a set-up time before the frame, and A0 and CS have to be in
    // place before it begins. CS can rise right at the frame's end because the last sampling edge
    // lies half a bit, 360 ticks, earlier.
    advance(10);
    lcd.set_a0(data);
    lcd.set_cs(false);
    advance(10);
    frame(byte, cpol, cpha);
    lcd.set_cs(true);
  }
  void command(std::uint8_t byte) { send(byte, false); }
  void data(std::uint8_t byte) { send(byte, true); }
  void frame(std::uint8_t byte, bool cpol = true, bool cpha = true) {
    // The frame is handed over at its end, after time has moved on, with the begin noted earlier.
    // Calling this without send() leaves CS as it is, which the CS test uses.
    const Ticks begin = scheduler.now();
    advance(kFrame);
    lcd.transfer({begin, scheduler.now(), byte, 8, cpol, cpha});
  }
  void advance(Ticks t) { scheduler.advance_to(scheduler.now() + t); }
  void start_up() {
    // The firmware's start-up bytes: reset, bias 1/7, display on, ADC normal, COM reversed,
    // resistor ratio 2, volume 0x2F, power control all on, start line 0, page 0, column 0,
    // display on, normal display.
    for (std::uint8_t b : {0xE2, 0xA3, 0xAF, 0xA0, 0xC8, 0x22, 0x81, 0x2F, 0x2F, 0x40, 0xB0, 0x10,
                           0x00, 0xAF, 0xA4}) {
      command(b);
    }
  }
  // Sends the column as two commands of four bits each: column 130 is 0x82 and goes out as 0x02
  // and 0x18, after 0xB7 for page 7.
  void go_to(int page, int column) {
    command(static_cast<std::uint8_t>(0xB0 | page));
    command(static_cast<std::uint8_t>(column & 0x0F));
    command(static_cast<std::uint8_t>(0x10 | (column >> 4)));
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  St7565Lcd lcd{scheduler, diagnostics, log};
};

TEST_F(St7565LcdTest, TheFirmwaresStartUpSequenceLeavesTheseSettings) {
  lcd.set_reset(false);
  advance(72'000);
  lcd.set_reset(true);
  start_up();
  const auto& s = lcd.settings();
  EXPECT_TRUE(s.display_on);
  EXPECT_TRUE(s.bias_1_7);
  EXPECT_FALSE(s.adc_reversed);
  EXPECT_TRUE(s.com_reversed);
  EXPECT_EQ(s.resistor_ratio, 2);
  EXPECT_EQ(s.volume, 0x2F);
  EXPECT_EQ(s.power_control, 7) << "the second 0x2F is the power control command";
  EXPECT_EQ(s.start_line, 0);
  EXPECT_EQ(s.page, 0);
  EXPECT_EQ(s.column, 0);
  EXPECT_FALSE(s.all_points);
  EXPECT_FALSE(s.reverse);
  // All 15 bytes count as commands, also the volume value 0x2F after 0x81, since A0 is low for
  // each.
  ASSERT_EQ(log.lcd.size(), 15u);
  for (const LcdByte& b : log.lcd) EXPECT_FALSE(b.data);
  EXPECT_TRUE(diagnostics.reports().empty());
}

TEST_F(St7565LcdTest, DataBytesFillColumnsOfOnePageWithAutoIncrement) {
  start_up();
  go_to(3, 88);  // 0xB3, 0x08, 0x15
  data(0x81);
  data(0x42);
  EXPECT_EQ(lcd.ram(3, 88), 0x81);
  EXPECT_EQ(lcd.ram(3, 89), 0x42);
  EXPECT_EQ(lcd.settings().column, 90);
  EXPECT_EQ(lcd.settings().page, 3) << "the page never moves on";
  go_to(7, 130);
  data(1);
  data(2);
  data(3);  // the column stops at 131
  EXPECT_EQ(lcd.ram(7, 130), 1);
  // The 2 was written to column 131 first, and the 3 replaced it there.
  EXPECT_EQ(lcd.ram(7, 131), 3);
  EXPECT_EQ(lcd.settings().column, 131);
  EXPECT_TRUE(log.lcd.back().data);
}

// One dot in RAM, the direction and scroll commands in force, and the place on the 128 × 64 glass
// where it has to show.
struct OrientationCase {
  const char* name;
  std::uint8_t adc;
  std::uint8_t com;
  std::uint8_t start_line;
  int column;  // RAM column of the dot
  int row;     // RAM row of the dot (page × 8 + bit)
  int x;       // where the glass shows it; -1: not visible
  int y;
};

class LcdOrientationTest : public St7565LcdTest,
                           public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(LcdOrientationTest, OneDotAppearsWhereTheDirectionsPutIt) {
  const OrientationCase& c = GetParam();
  start_up();
  command(c.adc);
  command(c.com);
  command(static_cast<std::uint8_t>(0x40 | c.start_line));
  go_to(c.row / 8, c.column);
  // Row 63, for example, is bit 7 of page 7, so the byte is 0x80.
  data(static_cast<std::uint8_t>(1u << (c.row % 8)));
  const PanelImage image = lcd.panel();
  int lit = 0;
  for (int y = 0; y < PanelImage::kHeight; ++y) {
    for (int x = 0; x < PanelImage::kWidth; ++x) {
      if (!image.lit(x, y)) continue;
      ++lit;
      // For a hidden dot c.x is -1, so any lit pixel fails here as well as in the count below.
      EXPECT_EQ(x, c.x);
      EXPECT_EQ(y, c.y);
    }
  }
  EXPECT_EQ(lit, c.x < 0 ? 0 : 1);
}

// With ADC reversed, x is 131 - column: column 4 shows at 127, and column 3 would be 128, just off
// the glass. With COM normal, y is 63 - row. The start line is subtracted modulo 64, so with 8,
// row 8 moves to the top and row 0 to 56.
INSTANTIATE_TEST_SUITE_P(
    Directions, LcdOrientationTest,
    ::testing::Values(
        // The firmware's orientation: page 0 bit 0, column 0 at the top left.
        OrientationCase{"FirmwareTopLeft", 0xA0, 0xC8, 0, 0, 0, 0, 0},
        OrientationCase{"FirmwareBottomRight", 0xA0, 0xC8, 0, 127, 63, 127, 63},
        OrientationCase{"ColumnsBeyond127Unseen", 0xA0, 0xC8, 0, 128, 0, -1, -1},
        OrientationCase{"ComNormalFlipsVertically", 0xA0, 0xC0, 0, 5, 0, 5, 63},
        OrientationCase{"AdcReversedShowsColumn131AtTheLeft", 0xA1, 0xC8, 0, 131, 9, 0, 9},
        OrientationCase{"AdcReversedShowsColumn4AtTheRight", 0xA1, 0xC8, 0, 4, 9, 127, 9},
        OrientationCase{"AdcReversedHidesColumn3", 0xA1, 0xC8, 0, 3, 9, -1, -1},
        OrientationCase{"StartLineScrollsUp", 0xA0, 0xC8, 8, 10, 8, 10, 0},
        OrientationCase{"StartLineWraps", 0xA0, 0xC8, 8, 10, 0, 10, 56}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(St7565LcdTest, ReverseAllPointsAndDisplayOff) {
  start_up();
  data(0x01);  // page 0, column 0, top row
  // Reverse swaps lit and dark without touching RAM, so the one lit dot goes dark and its
  // neighbour lights up.
  command(0xA7);
  PanelImage image = lcd.panel();
  EXPECT_FALSE(image.lit(0, 0));
  EXPECT_TRUE(image.lit(1, 0));
  command(0xA6);
  command(0xA5);
  image = lcd.panel();
  // This pixel has no dot in RAM; it is lit by the all-points command alone.
  EXPECT_TRUE(image.lit(64, 40));
  command(0xA4);
  command(0xAE);
  image = lcd.panel();
  EXPECT_FALSE(image.display_on);
  // The dot is still in RAM, but a display that is off shows none of it.
  EXPECT_FALSE(image.lit(0, 0));
}

TEST_F(St7565LcdTest, BytesWhileCsIsHighAreIgnoredAndACsEdgeMidFrameIsReported) {
  start_up();
  const std::size_t before = log.lcd.size();
  lcd.set_a0(true);
  frame(0xFF);  // CS high throughout: not for this device
  EXPECT_EQ(log.lcd.size(), before);
  EXPECT_EQ(lcd.ram(0, 0), 0);
  EXPECT_TRUE(diagnostics.reports().empty());

  const Ticks begin = scheduler.now();
  advance(kFrame / 2);
  // CS is low when the frame is handed over, so its level at that moment isn't enough: the model
  // has to compare the time of the edge with the frame's begin. The byte is dropped because its
  // first bits were missed.
  lcd.set_cs(false);  // falls half-way through the frame
  advance(kFrame / 2);
  lcd.transfer({begin, scheduler.now(), 0xFF, 8, true, true});
  lcd.set_cs(true);
  EXPECT_EQ(log.lcd.size(), before);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
}

TEST_F(St7565LcdTest, ResetLineRestoresDefaultsDropsBytesAndKeepsRam) {
  start_up();
  data(0x55);
  // Moves the start line to 7, one more setting that differs from the default before the reset.
  command(0x47);
  lcd.set_reset(false);
  // The defaults apply as soon as the line falls, not when it rises again.
  EXPECT_EQ(lcd.settings(), St7565Lcd::Settings{});
  command(0xAF);
  EXPECT_FALSE(lcd.settings().display_on) << "held in reset";
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
  lcd.set_reset(true);
  EXPECT_EQ(lcd.ram(0, 0), 0x55);
  // The picture data survived, but display-on is a setting and went back to off.
  EXPECT_FALSE(lcd.panel().display_on);
}

TEST_F(St7565LcdTest, ResetCommandKeepsDisplayAdcAndPowerButResetsAddressing) {
  start_up();
  command(0xA1);
  command(0x45);
  go_to(2, 17);
  command(0xE2);
  // A reference to the live settings, taken after the reset command. The first four checks cover
  // what it keeps, the rest what it puts back, such as the volume from 0x2F to 0x20.
  const auto& s = lcd.settings();
  EXPECT_TRUE(s.display_on);
  EXPECT_TRUE(s.adc_reversed);
  EXPECT_EQ(s.power_control, 7);
  EXPECT_TRUE(s.bias_1_7);
  EXPECT_EQ(s.start_line, 0);
  EXPECT_EQ(s.page, 0);
  EXPECT_EQ(s.column, 0);
  EXPECT_FALSE(s.com_reversed);
  EXPECT_EQ(s.volume, 0x20);
}

TEST_F(St7565LcdTest, ReadModifyWriteReturnsToItsColumn) {
  start_up();
  go_to(1, 40);
  // Remembers column 40. The two writes still move the column on to 42, and 0xEE goes back to the
  // remembered one.
  command(0xE0);
  data(1);
  data(2);
  EXPECT_EQ(lcd.settings().column, 42);
  command(0xEE);
  EXPECT_EQ(lcd.settings().column, 40);
}

TEST_F(St7565LcdTest, ClockModesThatChangeDataOnTheRisingEdgeGarbleTheByte) {
  start_up();
  const std::size_t before = log.lcd.size();
  // The byte 0xA7 turns reverse on, so that setting tells whether it was taken. These two calls
  // use modes 2 and 1, which sample on the falling edge; the byte is neither logged nor carried
  // out.
  send(0xA7, false, true, false);
  send(0xA7, false, false, true);
  EXPECT_EQ(log.lcd.size(), before);
  EXPECT_FALSE(lcd.settings().reverse);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
  send(0xA7, false, false, false);  // mode 0 samples on the rising edge too
  EXPECT_TRUE(lcd.settings().reverse);
}

}  // namespace
}  // namespace velmo::sim

namespace velmo::sim {
namespace {

// The controller's timing: the reset pulse and the time after it (assumed figures), the serial
// clock period and the CS setup and hold around a byte.
TEST_F(St7565LcdTest, TimingBelowTheControllersFiguresIsAViolation) {
  struct Case {
    const char* name;
    Ticks reset_pulse;  // 0: no reset first
    Ticks after_reset;  // from RESET rising to CS falling
    Ticks cs_setup;     // CS low before the frame
    Ticks bit;          // ticks per bit
    Ticks cs_hold;      // CS high after the frame's end
    bool violation;
  };
  // 72 ticks are 1 µs. The two cases right at the reset limit differ in when the byte ends: 4 + 64
  // = 68 ticks after RESET rises is too early, while the same byte begun 72 ticks later passes.
  // The hold counts from the last rising edge, half a bit before the frame's end: 4 + 3 = 7 ticks
  // are 97 ns, 4 + 7 = 11 ticks are 153 ns.
  const Case cases[] = {
      {"the firmware's timing", 72'000, 20, 20, kBit, 10, false},
      {"a short reset pulse", 60, 100, 20, kBit, 10, true},
      {"a pulse of 1 us", 72, 100, 20, kBit, 10, false},
      {"a fast byte right after reset", 72'000, 0, 4, 8, 20, true},
      {"a fast byte 1 us after reset", 72'000, 72, 4, 8, 20, false},
      {"a clock period of 97 ns", 0, 0, 20, 7, 20, true},
      {"a clock period of 111 ns", 0, 0, 20, 8, 20, false},
      {"a CS setup of 42 ns", 0, 0, 3, kBit, 10, true},
      {"a CS hold of 97 ns after the last edge", 0, 0, 20, 8, 3, true},
      {"a CS hold of 153 ns", 0, 0, 20, 8, 7, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own part, log and diagnostics, so that no report or CS time carries over.
    // The scheduler is shared, and time runs on from case to case.
    Diagnostics d;
    BusLog l;
    St7565Lcd part{scheduler, d, l};
    if (c.reset_pulse) {
      part.set_reset(false);
      advance(c.reset_pulse);
      part.set_reset(true);
    }
    advance(c.after_reset);
    part.set_a0(false);
    part.set_cs(false);
    advance(c.cs_setup);
    const Ticks begin = scheduler.now();
    advance(8 * c.bit);
    part.transfer({begin, scheduler.now(), 0xAF, 8, true, true});
    advance(c.cs_hold);
    part.set_cs(true);
    EXPECT_EQ(d.has(Severity::Violation), c.violation) << c.name;
    // A timing violation is only reported. Unlike a CS edge inside the frame or a wrong clock
    // mode, it doesn't cost the byte, so 0xAF turns the display on in every case.
    EXPECT_TRUE(part.settings().display_on) << c.name << ": the byte is still taken";
    advance(1000);
  }
}

}  // namespace
}  // namespace velmo::sim
