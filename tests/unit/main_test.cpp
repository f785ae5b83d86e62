// The reboot-counter application over the real console and formatted output, with fakes of the
// board, the EEPROM and the panel: the order of its calls and the screen it leaves.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "call-log.h"
#include "devices/lcd-gfx.h"
#include "fake-board-opt.h"
#include "fake-eeprom-i2c.h"
#include "fake-gfx-hw.h"
#include "fake-timer.h"

// Runs the whole application once per test against fakes that share one call log, then checks that
// log, the stored byte and the panel. The count is seeded in EEPROM byte 0 before the call, and
// the application is expected to store the next value before it prints anything. Because the
// console is real, the expected screen also depends on its wrapping rules.
int fw_main();

namespace velmo::test {
namespace {

struct BootCase {
  int stored;
  int written;
  std::array<std::string, 4> rows;
  int cursor_row;
};

std::ostream& operator<<(std::ostream& os, const BootCase& c) {
  return os << "stored " << c.stored;
}

class BootTest : public ::testing::TestWithParam<BootCase> {
 protected:
  // Members are destroyed in reverse order, so the log outlives the fakes declared after it.
  CallLog log;
  FakeStdout out;
  FakeEeprom eeprom;
  FakePanel panel;
  FakeTimers timers;
};

// "Reboot Count: 10" is exactly 16 characters, so the cursor wraps before the line feed moves it
// on, ending on row 2 instead of 1. Stored 255 wraps to 0 because the count is one byte.
INSTANTIATE_TEST_SUITE_P(StoredCounts, BootTest,
                         ::testing::Values(BootCase{0, 1, {"Reboot Count: 1"}, 1},
                                           BootCase{9, 10, {"Reboot Count: 10"}, 2},
                                           BootCase{99, 100, {"Reboot Count: 10", "0"}, 2},
                                           BootCase{255, 0, {"Reboot Count: 0"}, 1}),
                         [](const auto& info) {
                           return "Stored" + std::to_string(info.param.stored);
                         });

TEST_P(BootTest, StoresTheNextCountOnceThenShowsIt) {
  const BootCase& c = GetParam();
  eeprom.bytes[0] = static_cast<std::uint8_t>(c.stored);
  EXPECT_EQ(fw_main(), 0);

  std::vector<std::string> expected = {
      "board_init()",
      // lcd_init
      "delay_init()", "timer_init()", "glcd_hw_init()", "timer_setup(1000)", "timer_setcb()",
      "eeprom_init()", "board_stdout()", "eeprom_read(0)", "eeprom_write_protect(0)",
      call_text("eeprom_write(0, %d)", c.written), "eeprom_write_protect(1)"};
  const std::string line = "Reboot Count: " + std::to_string(c.written) + "\n";
  // These entries follow the write-protect call, so printing before the EEPROM is protected again
  // fails the comparison.
  for (const char ch : line) expected.push_back(call_text("putchar(0x%02X)", ch));
  EXPECT_EQ(log.calls(), expected);

  EXPECT_EQ(out.sink, &lcd_putc);
  EXPECT_EQ(eeprom.bytes[0], c.written);
  EXPECT_EQ(panel.pages, FakePanel::render(c.rows, c.cursor_row, 0));
}

// This case has no parameter, so GetParam() must not be called here.
TEST_F(BootTest, ErasedEepromCountsFromZero) {
  EXPECT_EQ(fw_main(), 0);  // the fake starts erased: 0xFF
  EXPECT_EQ(eeprom.bytes[0], 0);
  EXPECT_EQ(out.text, "Reboot Count: 0\n");
}

}  // namespace
}  // namespace velmo::test
