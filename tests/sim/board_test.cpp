#include "board/board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/test-dir.h"
#include "models/gpio.h"
#include "models/st7565-lcd.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kPresetCtrl = 0x40048004;
constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr std::uint32_t kSsp0ClkDiv = 0x40048094;
constexpr std::uint32_t kI2cConset = 0x40000000;
constexpr std::uint32_t kI2cStat = 0x40000004;
constexpr std::uint32_t kI2cDat = 0x40000008;
constexpr std::uint32_t kI2cConclr = 0x40000018;
constexpr std::uint32_t kSspCr0 = 0x40040000;
constexpr std::uint32_t kSspCr1 = 0x40040004;
constexpr std::uint32_t kSspDr = 0x40040008;
constexpr std::uint32_t kSspSr = 0x4004000C;
constexpr std::uint32_t kSspCpsr = 0x40040010;
// Address bits 2 to 13 select the port bits an access reaches: offset 0x3FFC is 0xFFF << 2, all
// twelve of them.
constexpr std::uint32_t kGpio1Data = 0x50013FFC;
constexpr std::uint32_t kGpio1Dir = 0x50018000;
constexpr std::uint32_t kGpio3Data = 0x50033FFC;
constexpr std::uint32_t kGpio3Dir = 0x50038000;

class BoardTest : public ::testing::Test {
 protected:
  // value() throws when no model answers the address, so a mistyped address fails the test instead
  // of reading as 0.
  std::uint32_t rd(std::uint32_t address) { return board.read(address).value(); }
  void set_bits(std::uint32_t address, std::uint32_t bits) {
    board.write(address, rd(address) | bits);
  }
  void clear_bits(std::uint32_t address, std::uint32_t bits) {
    board.write(address, rd(address) & ~bits);
  }
  // Jumps from one scheduled event to the next, at most 1000 times, until `done` holds. `done` is
  // tested before the queue, so a caller may wait for the queue to run empty without tripping the
  // assertion. That assertion leaves only this helper, not the calling test.
  void run_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
      const auto next = scheduler.next_event_time();
      ASSERT_TRUE(next.has_value()) << "waiting for something that never happens";
      scheduler.advance_to(*next);
    }
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  // Declared last because members are built in order of declaration and the board is given the
  // three above.
  Board board{scheduler, diagnostics, log, {}};
};

TEST_F(BoardTest, AccessToABlockWithItsClockOffOrHeldInResetIsReported) {
  // After reset the I2C clock is off and the block is held in reset.
  EXPECT_EQ(board.read(kI2cStat), 0u);
  // ASSERT, since back() on an empty list of reports would be undefined.
  ASSERT_TRUE(diagnostics.has(Severity::Violation));
  EXPECT_NE(diagnostics.reports().back().message.find("clock off"), std::string::npos);
  diagnostics.clear();
  // Bit 5 is the I2C clock. With it on, the same read must now complain about the reset instead,
  // until bit 1 of PRESETCTRL releases the block and STAT shows its idle value 0xF8.
  set_bits(kAhbClkCtrl, 1u << 5);
  EXPECT_EQ(board.read(kI2cStat), 0u);
  ASSERT_TRUE(diagnostics.has(Severity::Violation));
  EXPECT_NE(diagnostics.reports().back().message.find("reset"), std::string::npos);
  diagnostics.clear();
  set_bits(kPresetCtrl, 1u << 1);
  EXPECT_EQ(board.read(kI2cStat), 0xF8u);
  // IOCON's clock is off at reset too; GPIO's is on.
  board.write(0x40044030, 1);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
  diagnostics.clear();
  board.write(kGpio3Dir, 1);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));
}

TEST_F(BoardTest, AddressesWithoutAModelAreLeftToTheCaller) {
  EXPECT_FALSE(board.read(0x40028000).has_value());  // a reserved APB slot: no model
  EXPECT_FALSE(board.write(0x40048000, 0));          // SYSMEMREMAP: not modelled
  EXPECT_FALSE(board.read(0x50040000).has_value());
  // The edges of the two mapped ranges and of their last blocks.
  EXPECT_FALSE(board.read(0x3FFFFFFC).has_value());
  EXPECT_FALSE(board.read(0x4007FFFC).has_value());
  EXPECT_FALSE(board.read(0x40080000).has_value());
  EXPECT_FALSE(board.read(0x4FFFFFFC).has_value());
  EXPECT_FALSE(board.read(0x5003FFFC).has_value());      // GPIO3 above its registers
  EXPECT_TRUE(board.read(0x50038000).has_value());       // GPIO3 DIR
  EXPECT_EQ(board.describe(0x40000000), "i2c + 0x000");  // the first APB word
  EXPECT_TRUE(diagnostics.reports().empty());
  EXPECT_EQ(board.describe(0x40000004), "i2c + 0x004");
  for (const DeviceBus::Range& r : board.ranges()) {
    EXPECT_EQ(r.base % 4096, 0u);
    EXPECT_EQ(r.size % 4096, 0u);
  }
  EXPECT_EQ(board.core_cycle_ticks(), 6u);
}

TEST_F(BoardTest, TheLedFollowsP3_0DrivenHigh) {
  EXPECT_FALSE(board.led()) << "an input's pull-up does not light it";
  // The level is written while the pin is still an input, so it drives high from the moment DIR
  // makes it an output.
  board.write(kGpio3Data, 1);
  board.write(kGpio3Dir, 1);
  EXPECT_TRUE(board.led());
  board.write(0x50030004, 0);  // the masked address of bit 0 alone
  EXPECT_FALSE(board.led());
  ASSERT_FALSE(log.pins.empty());
  // The pin number has the port in its high hex digit and the bit in its low one: 0x30 is P3_0.
  EXPECT_EQ(log.pins.back().pin, 0x30);
  EXPECT_FALSE(log.pins.back().level);
}

TEST_F(BoardTest, GpioDataThroughMaskedAddressesAndInputsReadHigh) {
  // 0x0F0 << 2 is 0x3C0. Of the 0xFFF written, only 0x0F0 reaches the output latch, and bits 0 to
  // 3 keep their 0.
  board.write(0x50010000 + (0x0F0u << 2), 0xFFF);  // bits 4-7 only
  EXPECT_EQ(rd(kGpio1Data), 0xFFFu) << "all pins are still inputs: they read high";
  board.write(kGpio1Dir, 0x0FF);
  EXPECT_EQ(rd(kGpio1Data), 0xFF0u) << "outputs 0-3 drive 0, 4-7 drive 1, 8-11 read high";
  EXPECT_EQ(rd(0x50010000 + (0x00Cu << 2)), 0u) << "a masked read shows only bits 2 and 3";
  EXPECT_EQ(rd(0x50010000 + (0x030u << 2)), 0x030u);
  std::size_t low = 0;
  // Bits 4 to 7 go from pulled up to driven high, which is no fall, so only the four pins with a 0
  // in the latch count.
  for (const PinChange& change : log.pins) low += change.level ? 0 : 1;
  EXPECT_EQ(low, 4u) << "P1_0 to P1_3 went low";
}

// Ports 0 to 2 have twelve pins; port 3 has P3_0 to P3_3 on the LQFP48 (UM10375 Table 146), and
// no pin above P3_5 in any package: those bits read 0 and never change a wire.
TEST_F(BoardTest, EachGpioPortHasItsPinsOnly) {
  for (std::uint32_t port = 0; port < 3; ++port) {
    EXPECT_EQ(rd(0x50003FFC + port * 0x10000), 0xFFFu) << "port " << port << ": inputs read high";
  }
  EXPECT_EQ(rd(kGpio3Data) & 0x00Fu, 0x00Fu) << "P3_0 to P3_3 are inputs that read high";
  EXPECT_EQ(rd(kGpio3Data) & ~0x03Fu, 0u);
  board.write(kGpio3Dir, 0xFFF);
  board.write(kGpio3Data, 0x000);
  EXPECT_EQ(rd(kGpio3Dir) & ~0x03Fu, 0u);
  EXPECT_EQ(rd(kGpio3Dir) & 0x00Fu, 0x00Fu);
  std::size_t changes = 0;
  for (const PinChange& change : log.pins) {
    if ((change.pin >> 4) != 3) continue;
    ++changes;
    EXPECT_LT(change.pin & 0xF, 6) << "a change on P3_" << (change.pin & 0xF);
  }
  EXPECT_GE(changes, 4u) << "P3_0 to P3_3 went low";
}

// A level driven onto a pin from outside the chip: what an input reads, logged as any change,
// overdriven by an output, kept through a chip reset, and the pull-up's again when let go.
TEST_F(BoardTest, GpioInputsReadWhatDrivesThemFromOutside) {
  GpioPort& port = board.gpio(1);
  struct Step {
    const char* what;
    std::function<void()> act;
    std::uint32_t data;     // GPIO1 DATA afterwards
    std::size_t low_edges;  // P1_2 changes to low logged so far
  };
  const auto drive = [&](std::optional<bool> level) { ASSERT_TRUE(port.drive_input(2, level)); };
  const std::vector<Step> steps = {
      {"driven low", [&] { drive(false); }, 0xFFB, 1},
      {"driven low again: no change", [&] { drive(false); }, 0xFFB, 1},
      {"an output driving 1 overdrives it",
       [&] { board.write(kGpio1Data, 0xFFF), board.write(kGpio1Dir, 0x004); }, 0xFFF, 1},
      {"an input again reads the outside", [&] { board.write(kGpio1Dir, 0); }, 0xFFB, 2},
      {"a chip reset keeps the outside level", [&] { board.reset(); }, 0xFFB, 2},
      {"let go: the pull-up", [&] { drive(std::nullopt); }, 0xFFF, 2},
      {"driven high: as the pull-up", [&] { drive(true); }, 0xFFF, 2},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(rd(kGpio1Data), step.data) << step.what;
    std::size_t low = 0;
    for (const PinChange& c : log.pins) low += c.pin == 0x12 && !c.level ? 1 : 0;
    EXPECT_EQ(low, step.low_edges) << step.what;
  }
  EXPECT_FALSE(port.drive_input(12, false)) << "port 1 has pins 0 to 11";
  EXPECT_FALSE(board.gpio(3).drive_input(6, false)) << "port 3 has pins 0 to 5";
  EXPECT_FALSE(port.drive_input(-1, false));
}

TEST_F(BoardTest, GpioAndSspReachTheLcd) {
  set_bits(kPresetCtrl, 1u << 0);
  board.write(kSsp0ClkDiv, 1);
  // 8-bit frames with clock polarity and phase both 1. With the prescaler of 4 below, a bit takes
  // 4 * (179 + 1) = 720 SSP clocks.
  board.write(kSspCr0, 0xC7 | (179u << 8));
  board.write(kSspCpsr, 4);
  board.write(kSspCr1, 2);
  board.write(kGpio1Data, 0x700);  // RESET, CS, A0 high
  board.write(kGpio1Dir, 0x700);
  auto send = [&](std::uint8_t byte, bool data) {
    board.write(kGpio1Data, data ? 0x500 : 0x400);        // CS low; A0 for data or command
    scheduler.advance_to(scheduler.now() + kTicksPerUs);  // the controller's CS setup time
    board.write(kSspDr, byte);
    // Waits for busy (0x10) clear and receive data (0x04) present, which means the whole frame has
    // been shifted.
    run_until([&] { return (rd(kSspSr) & 0x14) == 0x04; });
    // Empties the receive FIFO. A byte left there would satisfy the next send's wait for receive
    // data.
    rd(kSspDr);
    board.write(kGpio1Data, 0x700);
  };
  send(0xAF, false);
  EXPECT_TRUE(diagnostics.has(Severity::Violation))
      << "MOSI and SCK still have their reset functions";
  diagnostics.clear();
  // The IOCON clock has to run before the two pin function writes, or they would be violations
  // themselves.
  set_bits(kAhbClkCtrl, 1u << 16);
  board.write(0x40044064, 1);  // P0_9 MOSI
  board.write(0x40044068, 2);  // P0_10 SCK
  send(0xC8, false);
  send(0x01, true);
  EXPECT_TRUE(diagnostics.reports().empty());
  // Only the first send carried 0xAF, display on. Its byte reached the panel despite the
  // violation, which is also why three LCD entries are expected.
  EXPECT_TRUE(board.panel().display_on);
  EXPECT_TRUE(board.panel().lit(0, 0));
  ASSERT_EQ(log.lcd.size(), 3u);
  EXPECT_TRUE(log.lcd[2].data);
  EXPECT_EQ(board.lcd().settings().column, 1);
}

TEST_F(BoardTest, TheI2cControllerReachesTheEepromAndResetKeepsItsContents) {
  board.eeprom()[0x10] = 0x77;
  set_bits(kAhbClkCtrl, (1u << 5) | (1u << 16));
  set_bits(kPresetCtrl, 1u << 1);
  board.write(0x40044030, 1);  // SCL, SDA
  board.write(0x40044034, 1);
  board.write(0x40000010, 360);
  board.write(0x40000014, 360);
  board.write(kI2cConset, 0x40);
  // Waits for the interrupt flag SI (0x08), which the controller raises when a bus step is
  // finished, then compares the status code.
  auto step = [&](std::uint32_t expected) {
    run_until([&] { return (rd(kI2cConset) & 0x08) != 0; });
    EXPECT_EQ(rd(kI2cStat), expected);
  };
  set_bits(kI2cConset, 0x20);
  step(0x08);
  board.write(kI2cDat, 0xA0);
  // Clears STA (0x20) and SI (0x08). Clearing SI lets the controller go on, so the address byte
  // must already be in DAT.
  board.write(kI2cConclr, 0x28);
  step(0x18);
  board.write(kI2cDat, 0x10);
  board.write(kI2cConclr, 0x08);
  step(0x28);
  board.write(kI2cConclr, 0x08);
  // A repeated START turns the bus round to reading without a STOP. No time passes between the two
  // writes, so the request is in place before the next event.
  set_bits(kI2cConset, 0x20);
  step(0x10);
  board.write(kI2cDat, 0xA1);
  board.write(kI2cConclr, 0x28);
  step(0x40);
  // Clearing AA (0x04) along with SI makes the controller answer the next byte with NACK: one byte
  // is read and the status is 0x58.
  board.write(kI2cConclr, 0x0C);
  step(0x58);
  EXPECT_EQ(rd(kI2cDat), 0x77u);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));

  board.reset();
  EXPECT_EQ(board.eeprom()[0x10], 0x77);
  // Bits 5 and 16 are 0 in 0x485F, so the I2C and IOCON clocks switched on above are off again.
  EXPECT_EQ(rd(kAhbClkCtrl), 0x485Fu);
}

TEST(BoardEepromFile, AFileOfTheWrongSizeIsRefusedWithAClearMessage) {
  const test::TestDir dir;
  const auto file = dir / "eeprom-wrong-size.bin";
  // The temporary stream closes here, so all 512 bytes are in the file before the board opens it.
  std::ofstream(file, std::ios::binary) << std::string(512, '\xFF');
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  try {
    Board board(scheduler, diagnostics, log, {file, {}});
    FAIL() << "accepted a 512-byte file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace velmo::sim

namespace velmo::sim {
namespace {

// Pins and their IOCON functions: DIR has no effect on a pin given to another block, so making
// it an output is a fault of the firmware; an I2C pad must be in standard/fast-mode I2C.
TEST_F(BoardTest, APinMadeAnOutputMustHaveItsGpioFunction) {
  set_bits(kAhbClkCtrl, 1u << 16);
  const struct {
    std::uint32_t iocon;  // the pin's IOCON register
    std::uint32_t func;
    std::uint32_t dir;  // the port's DIR register
    std::uint32_t bit;
    bool violation;
  } cases[] = {
      {0x40044084, 0, kGpio3Dir, 0, false},    // P3_0, PIO3_0 (the LED)
      {0x40044084, 1, kGpio3Dir, 0, true},     // P3_0 as DTR
      {0x40044068, 0, 0x50008000, 10, true},   // P0_10 is SWCLK after reset
      {0x40044068, 1, 0x50008000, 10, false},  // P0_10 as PIO0_10
      {0x40044068, 2, 0x50008000, 10, true},   // P0_10 as SCK0
      {0x4004406C, 0, kGpio1Dir, 10, false},   // P1_10 (LCD RESET)
      {0x40044078, 0, kGpio1Dir, 0, true},     // R/PIO1_0: GPIO is FUNC 1
      {0x40044078, 1, kGpio1Dir, 0, false},
  };
  for (const auto& c : cases) {
    diagnostics.clear();
    // FUNC is the low three bits; the rest of the pin's register is kept.
    board.write(c.iocon, (rd(c.iocon) & ~7u) | c.func);
    board.write(c.dir, 1u << c.bit);
    EXPECT_EQ(diagnostics.has(Severity::Violation), c.violation)
        << std::hex << c.iocon << " FUNC " << c.func;
    board.write(c.dir, 1u << c.bit);  // already an output: nothing new to check
    // Back to an input, because the check acts on the change to output and the next case may use
    // the same pin.
    board.write(c.dir, 0);
  }
}

TEST_F(BoardTest, AnI2cStartNeedsThePadsInStandardI2cMode) {
  set_bits(kAhbClkCtrl, (1u << 5) | (1u << 16));
  set_bits(kPresetCtrl, 1u << 1);
  for (const std::uint32_t mode : {0u, 1u, 2u}) {
    diagnostics.clear();
    // The mode sits from bit 8 up, beside FUNC 1: mode 2 writes 0x201.
    board.write(0x40044030, 1 | mode << 8);  // SCL
    board.write(0x40044034, 1);              // SDA
    board.write(0x40000010, 360);
    board.write(0x40000014, 360);
    board.write(kI2cConset, 0x40);
    board.write(kI2cConset, 0x20);
    EXPECT_EQ(diagnostics.has(Severity::Violation), mode != 0) << "I2CMODE " << mode;
    // 0x6C clears enable, STA, SI and AA together. The wait then drains the pending events, so the
    // next mode starts from an idle controller.
    board.write(kI2cConclr, 0x6C);
    run_until([&] { return !scheduler.next_event_time(); });
  }
}

}  // namespace
}  // namespace velmo::sim
