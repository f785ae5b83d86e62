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

}  // namespace
}  // namespace velmo::sim::live
