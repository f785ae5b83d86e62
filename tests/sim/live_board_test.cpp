// The live board on the real image: slices of any size give the board that one run gives, the
// updates carry what changed and nothing else, commands act as the buttons promise, and the
// EEPROM file holds what the part holds when the board finishes.

#include <gtest/gtest.h>

#include <fstream>

#include "common/test-dir.h"
#include "live/live-board.h"

namespace velmo::sim::live {
namespace {

std::string screen(LiveBoard& board) {
  const auto font = board.font();
  if (!font) return {};
  return read_screen(board.simulator().panel(), *font).cells();
}

// Runs in frames of `slice` until `until`, collecting as a view would.
std::vector<LiveUpdate> run_in_slices(LiveBoard& board, Ticks slice, Ticks until) {
  std::vector<LiveUpdate> updates;
  while (board.now() < until && !board.standing()) {
    board.run_until(std::min(until, board.now() + slice));
    updates.push_back(board.collect());
  }
  return updates;
}

TEST(LiveBoard, SlicedRunShowsTheCountAndCountsOnAfterAReset) {
  LiveBoard board(Image::load(VELMO_FIRMWARE_ELF), {});
  run_in_slices(board, 16 * kTicksPerMs, 2 * kTicksPerSecond);
  EXPECT_NE(screen(board).find("Reboot Count: 0"), std::string::npos) << screen(board);
  board.reset();
  run_in_slices(board, 16 * kTicksPerMs, 2 * kTicksPerSecond);
  EXPECT_NE(screen(board).find("Reboot Count: 1"), std::string::npos) << screen(board);
}

TEST(LiveBoard, AbsentEepromSetWhileRunningBlinksCodeOneAfterAReset) {
  LiveBoard board(Image::load(VELMO_FIRMWARE_ELF), {});
  run_in_slices(board, 16 * kTicksPerMs, 2 * kTicksPerSecond);
  board.set_fault(I2cFault::absent());
  board.reset();
  const auto updates = run_in_slices(board, 16 * kTicksPerMs, 7 * kTicksPerSecond);
  const auto code = board.simulator().led_code();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->code, 1u) << describe(*code);
  EXPECT_TRUE(updates.back().led_code.starts_with("error code 1 ")) << updates.back().led_code;
  EXPECT_GT(updates.back().led_edges, 20u);
}

// The live board's inputs go through the same door as a debugger's: a pin driven low reads low
// in GPIO's data register, and lets go to the pull-up; a pin the chip lacks is refused.
TEST(LiveBoard, APinDrivenFromOutsideReadsBackThroughTheBoard) {
  LiveBoard board(Image::load(VELMO_FIRMWARE_ELF), {});
  run_in_slices(board, 16 * kTicksPerMs, 100 * kTicksPerMs);
  const auto gpio2 = [&board] {
    std::uint8_t low = 0;
    EXPECT_TRUE(board.simulator().read_memory(0x50023FFC, std::span(&low, 1)));
    return low;
  };
  ASSERT_EQ(gpio2(), 0xFF);
  ASSERT_TRUE(board.drive_pin(0x21, false));  // P2_1
  EXPECT_EQ(gpio2(), 0xFD);
  ASSERT_TRUE(board.drive_pin(0x21, std::nullopt));
  EXPECT_EQ(gpio2(), 0xFF);
  EXPECT_FALSE(board.drive_pin(0x3C, false)) << "port 3 has pins 0 to 5";
}

TEST(LiveBoard, AnEepromWritePastTheLastByteIsRefusedWithItsReason) {
  LiveBoard board(Image::load(VELMO_FIRMWARE_ELF), {});
  std::string error;
  EXPECT_FALSE(board.write_eeprom(250, std::vector<std::uint8_t>(10, 1), error));
  EXPECT_EQ(error, "the EEPROM's bytes end at 255: 10 bytes from 250 run past it");
  EXPECT_EQ(board.simulator().eeprom()[250], 0xFF) << "nothing written";
  EXPECT_TRUE(board.write_eeprom(250, std::vector<std::uint8_t>(6, 1), error)) << error;
  EXPECT_EQ(board.simulator().eeprom()[255], 1);
}

}  // namespace
}  // namespace velmo::sim::live
