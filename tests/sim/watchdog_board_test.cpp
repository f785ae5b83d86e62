// The watchdog on the board, through its entry in the chip's list: its clock bit, WDCLK from
// the system control, and the chip reset it asks for, passed on to the core's line and taken
// back through chip_reset() with SYSRESSTAT naming it.
#include <gtest/gtest.h>

#include "board/board.h"
#include "core/chip-reset.h"
#include "models/watchdog.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr std::uint32_t kSysResStat = 0x40048030;
constexpr std::uint32_t kWdtClkDiv = 0x400480D8;
constexpr std::uint32_t kWdt = 0x40004000;
constexpr std::uint32_t kClockWdt = 1u << 15;

constexpr unsigned kIrqWdt = 50;  // UM10375 Table 66

class RecordedLines final : public InterruptLines {
 public:
  void set_request(unsigned irq, bool asserted) override {
    if (irq == kIrqWdt) level = asserted;
  }
  bool level = false;
};

// The core's end of the line: what the board asked of it.
class RecordedResetLine final : public ChipResetLine {
 public:
  void request_chip_reset() override { ++requests; }
  void event_resets_changed() override { ++changes; }
  int requests = 0;
  int changes = 0;
};

class WatchdogOnBoard : public ::testing::Test {
 protected:
  WatchdogOnBoard() {
    board.connect_interrupts(lines);
    board.connect_chip_reset(line);
    board.reset();  // the power-on start
  }
  std::uint32_t reg(std::uint32_t address) { return *board.read(address); }
  // WDCLK from the IRC over 1, WDTC 0xFF, reset mode, fed: a time-out 1024 cycles of 6 ticks on.
  void start(std::uint32_t mode = Watchdog::WDEN | Watchdog::WDRESET) {
    board.write(kAhbClkCtrl, reg(kAhbClkCtrl) | kClockWdt);
    board.write(kWdtClkDiv, 1);
    board.write(kWdt + Watchdog::WDMOD, mode);
    board.write(kWdt + Watchdog::WDFEED, 0xAA);
    board.write(kWdt + Watchdog::WDFEED, 0x55);
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  RecordedLines lines;
  RecordedResetLine line;
  Watchdog& watchdog = board.device<Watchdog>("watchdog");
};

TEST_F(WatchdogOnBoard, TheTimeOutAsksTheCoreForTheResetAndChipResetTakesIt) {
  EXPECT_EQ(reg(kSysResStat), SystemControl::RESET_POR);
  board.write(kSysResStat, 0x1F);
  EXPECT_FALSE(board.event_may_reset());
  start();
  EXPECT_TRUE(board.event_may_reset()) << "the core must stop at the time-out's event";
  EXPECT_EQ(line.changes, 1);
  const Ticks due = scheduler.now() + 1024 * 6;
  scheduler.advance_to(due);
  EXPECT_EQ(line.requests, 1);
  EXPECT_FALSE(board.event_may_reset());
  scheduler.advance_to(due + 100);  // the core reaches its next instruction boundary
  board.chip_reset();
  ASSERT_EQ(board.chip_resets().size(), 1u);
  EXPECT_EQ(board.chip_resets()[0].time, due) << "the reset's time is the time-out's";
  EXPECT_EQ(board.chip_resets()[0].source, ResetSource::Watchdog);
  EXPECT_EQ(reg(kSysResStat), SystemControl::RESET_WDT);
  EXPECT_FALSE(reg(kAhbClkCtrl) & kClockWdt) << "every block to its reset state";
  EXPECT_EQ(*board.peek(kWdt + Watchdog::WDMOD), 0u) << "a gated block peeks 0";
  EXPECT_EQ(*watchdog.peek(Watchdog::WDMOD), Watchdog::WDTOF);
  EXPECT_TRUE(diagnostics.has(Severity::Note));
  board.reset();  // the reset pin, from outside
  EXPECT_TRUE(board.chip_resets().empty());
  EXPECT_EQ(reg(kSysResStat), SystemControl::RESET_WDT | SystemControl::RESET_EXTRST);
  EXPECT_EQ(*watchdog.peek(Watchdog::WDMOD), 0u);
}

TEST_F(WatchdogOnBoard, InInterruptModeTheTimeOutRaisesLine50AndAsksNoReset) {
  start(Watchdog::WDEN);
  EXPECT_FALSE(board.event_may_reset()) << "an interrupt needs no stop of its own";
  scheduler.advance_to(scheduler.now() + 1024 * 6);
  EXPECT_TRUE(lines.level);
  EXPECT_EQ(line.requests, 0);
  board.reset();
  EXPECT_FALSE(lines.level);
}

TEST_F(WatchdogOnBoard, ABrokenFeedResetsAtOnceAndASystemRequestNamesItself) {
  start();
  board.write(kWdt + Watchdog::WDFEED, 0xAA);
  (void)board.read(kWdt + Watchdog::WDTV);
  EXPECT_EQ(line.requests, 1);
  board.request_system_reset();  // a second request before the reset: the first names it
  EXPECT_EQ(line.requests, 2);
  board.chip_reset();
  ASSERT_EQ(board.chip_resets().size(), 1u);
  EXPECT_EQ(board.chip_resets()[0].source, ResetSource::Watchdog);
  board.request_system_reset();
  board.chip_reset();
  ASSERT_EQ(board.chip_resets().size(), 2u);
  EXPECT_EQ(board.chip_resets()[1].source, ResetSource::SystemRequest);
  EXPECT_EQ(reg(kSysResStat),
            SystemControl::RESET_POR | SystemControl::RESET_WDT | SystemControl::RESET_SYSRST);
}

TEST_F(WatchdogOnBoard, AStateTakenBeforeTheTimeOutGivesItAgainAtTheSameTick) {
  start();
  const Board::State before = board.state();
  const Scheduler events = scheduler;
  scheduler.advance_to(scheduler.now() + 1024 * 6);
  board.chip_reset();
  const Board::State after = board.state();
  board.restore(before);
  scheduler = events;
  EXPECT_TRUE(board.chip_resets().empty());
  EXPECT_TRUE(board.event_may_reset());
  scheduler.advance_to(scheduler.now() + 1024 * 6);
  board.chip_reset();
  ASSERT_EQ(board.chip_resets().size(), 1u);
  EXPECT_EQ(board.chip_resets()[0].time, after.chip_resets.at(0).time);
}

}  // namespace
}  // namespace velmo::sim
