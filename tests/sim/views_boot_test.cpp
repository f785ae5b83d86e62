// The views on real boots of the firmware image: the PNG shows the dots that the console paints,
// the text read back says what the firmware printed, and sigrok-cli reads off the VCD the same
// frames that the simulator logged.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "cli/boot-views.h"
#include "common/test-dir.h"
#include "sigrok-decode.h"
#include "simulator/simulator.h"
#include "views/png-panel.h"
#include "views/screen-text.h"
#include "views/trace.h"
#include "views/vcd.h"

namespace velmo::sim {
namespace {

class BootViews : public ::testing::Test {
 protected:
  // A board whose EEPROM holds `count` at address 0, booted once.
  BootResult boot_with_count(std::uint8_t count) {
    EXPECT_EQ(sim_.write_eeprom(0, std::array{count}), std::nullopt);
    return sim_.boot();
  }

  std::array<std::uint8_t, kFontBytes> font() const {
    const auto table = font_from_image(sim_.image());
    if (!table) throw std::runtime_error("the image has no font_8x16");
    return *table;
  }

  // The panel as the console should paint `text` with the image's own font: glyph bytes column
  // by column, bit 0 at the top of each page, and the cursor bar over column 0 of its cell.
  PanelImage expected_panel(std::string text, ScreenCell cursor) const {
    const auto f = font();
    text.resize(64, ' ');
    PanelImage p;
    p.display_on = true;
    for (int y = 0; y < PanelImage::kHeight; ++y) {
      for (int x = 0; x < PanelImage::kWidth; ++x) {
        const int row = y / 16, col = x / 8;
        const auto code = static_cast<std::uint8_t>(text[static_cast<std::size_t>(row * 16 + col)]);
        const std::uint8_t column =
            f[code * 16u + (y % 16 / 8) * 8u + static_cast<unsigned>(x % 8)];
        const bool bar = row == cursor.row && x == cursor.column * 8;
        p.set(x, y, bar || ((column >> (y % 8)) & 1));
      }
    }
    return p;
  }

  Simulator sim_{VELMO_FIRMWARE_ELF, SimulatorOptions{}};
};

TEST_F(BootViews, TextReadBackSaysWhatTheFirmwarePrinted) {
  struct Case {
    std::uint8_t stored;
    std::string line;  // the screen's 64 cells, from row 0
    ScreenCell cursor;
  };
  const Case cases[] = {
      {0, "Reboot Count: 1", {1, 0}},
      {41, "Reboot Count: 42", {2, 0}},    // row 0 full, the line feed leaves row 1 blank
      {199, "Reboot Count: 200", {2, 0}},  // the last digit wraps to row 1
      {255, "Reboot Count: 0", {1, 0}},    // 255 is followed by 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const BootResult result = boot_with_count(c.stored);
    ASSERT_EQ(result.cause, StopCause::Idle) << result.message;
    const ScreenText text = read_screen(sim_.panel(), FontTable(font()));
    std::string want = c.line;
    want.resize(64, ' ');
    EXPECT_EQ(text.cells(), want);
    EXPECT_EQ(text.cursor(), c.cursor);
    EXPECT_TRUE(text.shows(c.line));
  }
}

TEST_F(BootViews, PngShowsTheDotsTheConsolePaints) {
  ASSERT_EQ(boot_with_count(6).cause, StopCause::Idle);
  const PanelImage want = expected_panel("Reboot Count: 7", {1, 0});
  ASSERT_EQ(sim_.panel(), want);  // the panel model agrees with the console's layout

  const PanelPngStyle style;
  const std::vector<std::uint8_t> png = encode_panel_png(sim_.panel(), style);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(static_cast<int>(image.width), style.width());
  int lit = 0;
  for (int y = 0; y < PanelImage::kHeight; ++y) {
    for (int x = 0; x < PanelImage::kWidth; ++x) {
      const auto at = static_cast<std::size_t>(
          ((style.dot_top(y) + 1) * style.width() + style.dot_left(x) + 1) * 3);
      const Rgb pixel{rgb[at], rgb[at + 1], rgb[at + 2]};
      ASSERT_EQ(pixel == PanelPngStyle::kDotOn, want.lit(x, y)) << x << "," << y;
      lit += want.lit(x, y);
    }
  }
  EXPECT_GT(lit, 16 + 15 * 20);  // the bar and fifteen characters' worth of dots
}

TEST_F(BootViews, SigrokReadsTheLoggedFramesOffTheVcd) {
  const BootResult result = boot_with_count(41);
  ASSERT_EQ(result.cause, StopCause::Idle) << result.message;
  const BusLog& log = sim_.bus_log();
  const std::string path = (test::current_test_dir() / "boot.vcd").string();
  write_vcd(log, path, {.end = result.time});

  // 10 ns samples: a tenth of the data, and still far finer than the shortest step on the bus.
  constexpr int kDownsample = 10;
  constexpr std::uint64_t kSlackNs = 2 * kDownsample;
  const auto compare = [&](const std::vector<test::Frame>& decoded,
                           const std::vector<test::Frame>& logged, const char* bus) {
    ASSERT_EQ(decoded.size(), logged.size()) << bus;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      ASSERT_EQ(decoded[i].text, logged[i].text) << bus << " frame " << i;
      const std::uint64_t d = decoded[i].ns, l = logged[i].ns;
      ASSERT_LE(d > l ? d - l : l - d, kSlackNs) << bus << " frame " << i << " " << logged[i].text;
    }
  };
  const std::vector<test::Frame> i2c = test::sigrok_i2c(path, kDownsample);
  // The EEPROM sessions of the boot: a ready poll, the random read of 41, a poll, the write of 42.
  EXPECT_EQ(test::texts(i2c),
            "S 0xA0 ACK P S 0xA0 ACK 0x00 ACK Sr 0xA1 ACK 0x29 NACK P "
            "S 0xA0 ACK P S 0xA0 ACK 0x00 ACK 0x2A ACK P");
  compare(i2c, test::log_i2c(log), "i2c");
  const std::vector<std::string> ops = test::sigrok_eeprom_ops(path, kDownsample);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "Random access read (addr=00, 1 byte): 29"),
            ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "Byte write (addr=00, 1 byte): 2A"), ops.end());

  const std::vector<test::Frame> spi = test::sigrok_spi_mosi(path, kDownsample);
  // 15 start-up commands, then repaints of 1056 bytes: the first, and one for each of the 17
  // characters of "Reboot Count: 42\n".
  EXPECT_EQ(spi.size(), 15u + 18u * 1056u);
  compare(spi, test::log_spi_mosi(log), "spi");
}

TEST_F(BootViews, TraceTellsCommandsFromDataAsTheControllerTookThem) {
  ASSERT_EQ(boot_with_count(0).cause, StopCause::Idle);
  const std::vector<TraceLine> lines = trace_lines(sim_.bus_log());
  std::size_t cmd = 0, data = 0;
  for (const TraceLine& line : lines) {
    if (line.source != "spi") continue;
    EXPECT_TRUE(
        line.event.ends_with(line.event.find("a0=1") != std::string::npos ? " data" : " cmd"))
        << line.event;
    EXPECT_NE(line.event.find("cs=0"), std::string::npos) << line.event;
    (line.event.ends_with(" data") ? data : cmd) += 1;
  }
  // Start-up commands, then per repaint 30 commands and 1026 data bytes, 17 repaints.
  EXPECT_EQ(cmd, 15u + 17u * 30u);
  EXPECT_EQ(data, 17u * 1026u);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 1; i < lines.size(); ++i) ASSERT_LE(lines[i - 1].time, lines[i].time);
}

TEST(BootViewChecks, ExpectationsPassOnlyWhenTheBoardShowsThem) {
  // A table of a few cases, ordered for reading: its padding does not matter.
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char* name;
    I2cFault fault;
    ViewRequest request;
    const char* says;  // part of the explanation printed when not met
    bool met;
  };
  const I2cFault none{};
  const I2cFault absent = I2cFault::absent();
  const auto text = [](std::vector<std::string> texts) {
    ViewRequest r;
    r.expect_text = std::move(texts);
    return r;
  };
  const auto error = [](unsigned code) {
    ViewRequest r;
    r.expect_error = code;
    return r;
  };
  const Case cases[] = {
      {"text shown", none, text({"Reboot Count: 0", "Count"}), "", true},
      {"text missing", none, text({"Reboot Count: 0", "Count: 1"}),
       "expected text not on the screen: \"Count: 1\"", false},
      {"no error expected", none, error(0), "", true},
      {"error expected, none shown", none, error(1), "no error code", false},
      {"absent EEPROM blinks 1", absent, error(1), "", true},
      {"absent EEPROM is not code 2", absent, error(2), "error code 1", false},
      {"absent EEPROM is an error", absent, error(0), "error code 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatorOptions options;
    options.eeprom_fault = c.fault;
    Simulator sim(VELMO_FIRMWARE_ELF, options);
    const BootResult result = sim.boot();
    ASSERT_TRUE(result.ok()) << result.message;
    std::ostringstream out;
    EXPECT_EQ(show_boot_views(c.request, sim, result, 1, 1, out), c.met) << out.str();
    EXPECT_NE(out.str().find(c.says), std::string::npos) << out.str();
  }
}

}  // namespace
}  // namespace velmo::sim
