// LCD controller driver: the bring-up, the command stream, the control lines around each byte and
// the SPI configuration restored before each byte.
#include "devices/gfx-hw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "call-log.h"
#include "fake-spi.h"

namespace velmo::test {
namespace {

// One byte as the controller saw it: the levels of A0 and CS while it was shifted.
struct Frame {
  std::uint8_t byte;
  bool data;  // A0 high
  bool operator==(const Frame&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Frame& f) {
  return os << (f.data ? "data 0x" : "cmd 0x") << std::hex << int(f.byte);
}

Frame cmd(std::uint8_t b) { return {b, false}; }

// Replays the recorded calls against the three control lines and checks every byte: the saved
// configuration was restored since the previous byte, CS is low and RESET high while it goes, it
// is alone in its frame, and CS rises right after it.
class LinesDecoder {
 public:
  explicit LinesDecoder(const std::vector<std::string>& calls) {
    bool restored = false;
    bool sent_in_frame = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const char* c = calls[i].c_str();
      unsigned pin = 0, level = 0, value = 0;
      if (std::sscanf(c, "gpio_set_pin(0x%X, %u)", &pin, &level) == 2) {
        if (pin == 0x18) a0_ = level != 0;
        if (pin == 0x19) cs_ = level != 0;
        if (pin == 0x1A) reset_ = level != 0;
        if (pin == 0x19 && !cs_) sent_in_frame = false;
      } else if (std::sscanf(c, "spi_set_config(0x%X)", &value) == 1) {
        EXPECT_EQ(value, FAKE_SPI_CONFIG);
        restored = true;
      } else if (std::sscanf(c, "spi_tx_rx(0x%X)", &value) == 1) {
        EXPECT_TRUE(restored) << "no configuration restored before the byte at " << i;
        EXPECT_FALSE(cs_) << "byte sent with CS high at " << i;
        EXPECT_TRUE(reset_) << "byte sent during reset at " << i;
        EXPECT_FALSE(sent_in_frame) << "second byte in one frame at " << i;
        EXPECT_EQ(i + 1 < calls.size() ? calls[i + 1] : "", "gpio_set_pin(0x19, 1)");
        frames.push_back({static_cast<std::uint8_t>(value), a0_});
        restored = false;
        sent_in_frame = true;
      }
    }
  }
  std::vector<Frame> frames;

 private:
  bool a0_ = true, cs_ = true, reset_ = true;
};

class GfxTest : public ::testing::Test {
 protected:
  CallLog log;
};

TEST_F(GfxTest, InitSetsUpLinesAndPortThenPulsesResetAndSendsTheStartupCommands) {
  glcd_hw_init();
  const std::vector<std::string> setup = {
      "delay_init()",
      "gpio_init()",
      "gpio_enable_pin(0x1A)",
      "gpio_enable_pin(0x19)",
      "gpio_enable_pin(0x18)",
      "gpio_direction_output(0x1A, 1)",
      "gpio_direction_output(0x19, 1)",
      "gpio_direction_output(0x18, 1)",
      "spi_init(100, 1, 1)",
      "spi_get_config()",
      "gpio_set_pin(0x1A, 0)",
      "mdelay(1)",
      "gpio_set_pin(0x1A, 1)",
      // the first command follows the release at once
      call_text("spi_set_config(0x%08X)", FAKE_SPI_CONFIG),
  };
  const std::vector<std::string>& calls = log.calls();
  ASSERT_GE(calls.size(), setup.size());
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + setup.size()), setup);

  const std::vector<Frame> expected = {cmd(0xE2), cmd(0xA3), cmd(0xAF), cmd(0xA0), cmd(0xC8),
                                       cmd(0x22), cmd(0x81), cmd(0x2F), cmd(0x2F), cmd(0x40),
                                       cmd(0xB0), cmd(0x10), cmd(0x00), cmd(0xAF), cmd(0xA4)};
  EXPECT_EQ(LinesDecoder(calls).frames, expected);
}

TEST_F(GfxTest, CommandSetsA0BeforeSelectingAndDataSelectsBeforeSettingA0) {
  glcd_hw_init();
  log.clear();
  glcd_write_cmd(0xA5);
  glcd_write_data(0x5A);
  const std::string config = call_text("spi_set_config(0x%08X)", FAKE_SPI_CONFIG);
  const std::vector<std::string> expected = {config,
                                             "gpio_set_pin(0x18, 0)",
                                             "gpio_set_pin(0x19, 0)",
                                             "spi_tx_rx(0xA5)",
                                             "gpio_set_pin(0x19, 1)",
                                             config,
                                             "gpio_set_pin(0x19, 0)",
                                             "gpio_set_pin(0x18, 1)",
                                             "spi_tx_rx(0x5A)",
                                             "gpio_set_pin(0x19, 1)"};
  EXPECT_EQ(log.calls(), expected);
}

TEST_F(GfxTest, GotoSendsPageThenLowerThenUpperColumnHalf) {
  glcd_hw_init();
  struct Case {
    std::uint8_t page, column;
    std::vector<Frame> frames;
  };
  for (const Case& c : {Case{0, 0, {cmd(0xB0), cmd(0x00), cmd(0x10)}},
                        Case{3, 88, {cmd(0xB3), cmd(0x08), cmd(0x15)}},
                        Case{7, 120, {cmd(0xB7), cmd(0x08), cmd(0x17)}},
                        Case{5, 127, {cmd(0xB5), cmd(0x0F), cmd(0x17)}}}) {
    log.clear();
    glcd_goto(c.page, c.column);
    EXPECT_EQ(LinesDecoder(log.calls()).frames, c.frames) << int(c.page) << "," << int(c.column);
  }
}

}  // namespace
}  // namespace velmo::test
