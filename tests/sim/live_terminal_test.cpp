#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/wiring.h"
#include "views/live-terminal.h"
#include "views/trace.h"

namespace velmo::sim {
namespace {

// The frame's lines without their escapes: the cursor home before the first, the clear to the
// end of the line after each.
std::vector<std::string> lines_of(const std::string& frame) {
  std::string text = frame;
  EXPECT_EQ(text.rfind("\x1b[H", 0), 0u);
  text.erase(0, 3);
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find("\x1b[K\n", start);
    EXPECT_NE(end, std::string::npos) << "a line not cleared to its end";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 4;
  }
  return lines;
}

// A log of `count` LED changes, one each millisecond from `from_ms`.
BusLog led_changes(int from_ms, int count) {
  BusLog log;
  for (int i = 0; i < count; ++i) {
    log.pins.push_back({static_cast<Ticks>(from_ms + i) * kTicksPerMs, kPinLed, i % 2 == 0});
  }
  return log;
}

TEST(LiveTerminal, AFrameShowsTheStatusLinesThenEightEventLines) {
  const LiveTerminalView view(PanelStyle::Braille);
  const struct {
    LiveTerminalStatus status;
    std::string led_line;
    std::string time_line;
  } rows[] = {
      {{.led = false,
        .led_code = "",
        .time = 3 * kTicksPerSecond / 2,
        .state = "running",
        .eeprom_byte0 = 7},
       "LED ○  no error code",
       "board time      1.500 s   running   EEPROM byte 0: 7"},
      {{.led = true,
        .led_code = "error code 1 (long short), 3 rounds",
        .time = 0,
        .state = "paused",
        .eeprom_byte0 = 255},
       "LED ●  error code 1 (long short), 3 rounds",
       "board time      0.000 s   paused   EEPROM byte 0: 255"},
  };
  for (const auto& row : rows) {
    const std::vector<std::string> lines = lines_of(view.frame(row.status));
    ASSERT_EQ(lines.size(), 4u + 8u);
    EXPECT_EQ(lines[0], row.led_line);
    EXPECT_EQ(lines[1], row.time_line);
    EXPECT_EQ(lines[2], "q quits (the EEPROM file is saved), r resets");
    for (std::size_t i = 3; i < lines.size(); ++i) EXPECT_EQ(lines[i], "") << i;
  }
}

std::vector<std::string> formatted(const BusLog& log) {
  std::vector<std::string> lines;
  for (const TraceLine& line : trace_lines(log)) lines.push_back(format_trace_line(line));
  return lines;
}

TEST(LiveTerminal, ShowsTheEightNewestEventsOfTheSlicesAndForgetsThemOnAReset) {
  LiveTerminalView view(PanelStyle::Braille);
  BusLog whole = led_changes(1, 3);  // before the first slice: levels only, never shown
  const BusLog first = led_changes(10, 5);
  const BusLog second = led_changes(20, 6);
  const std::vector<std::string> first_lines = formatted(first);
  const std::vector<std::string> second_lines = formatted(second);
  ASSERT_EQ(first_lines.size(), 5u);
  ASSERT_EQ(second_lines.size(), 6u);

  whole.pins.insert(whole.pins.end(), first.pins.begin(), first.pins.end());
  view.add_events(whole, first, 10 * kTicksPerMs);
  std::vector<std::string> lines = lines_of(view.frame({}));
  ASSERT_EQ(lines.size(), 12u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[4 + i], first_lines[i]) << i;
  for (std::size_t i = 9; i < 12; ++i) EXPECT_EQ(lines[i], "") << i;

  // The second slice pushes out the first's three oldest.
  whole.pins.insert(whole.pins.end(), second.pins.begin(), second.pins.end());
  view.add_events(whole, second, 20 * kTicksPerMs);
  lines = lines_of(view.frame({}));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[4], first_lines[3]);
  EXPECT_EQ(lines[5], first_lines[4]);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(lines[6 + i], second_lines[i]) << i;

  view.clear_events();
  const std::vector<std::string> after_reset = lines_of(view.frame({}));
  ASSERT_EQ(after_reset.size(), 12u);
  for (std::size_t i = 4; i < after_reset.size(); ++i) EXPECT_EQ(after_reset[i], "") << i;
}

}  // namespace
}  // namespace velmo::sim
