// The board's past on the real image: stepping back restores every register, the time and the
// instruction count; a backward search stops at the last hit before the board's position; a
// replay from any snapshot gives the same board; a write in the past starts a new future.

#include "simulator/history.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmo::sim {
namespace {

// The board at one point: core, memory, time, the panel and how far each log has come.
struct Point {
  std::uint64_t instructions;
  Ticks time;
  CpuRegisters registers;
  std::vector<std::uint8_t> sram;
  PanelImage panel;
  std::size_t pins, i2c, spi;
};

Point point_of(Simulator& sim) {
  return {sim.instructions(),
          sim.now(),
          sim.registers(),
          std::vector<std::uint8_t>(sim.sram().begin(), sim.sram().end()),
          sim.panel(),
          sim.bus_log().pins.size(),
          sim.bus_log().i2c.size(),
          sim.bus_log().spi.size()};
}

void expect_at(const Point& want, Simulator& sim, const std::string& what) {
  const Point got = point_of(sim);
  EXPECT_EQ(got.instructions, want.instructions) << what;
  EXPECT_EQ(got.time, want.time) << what;
  EXPECT_EQ(got.registers.r, want.registers.r) << what;
  EXPECT_EQ(got.registers.pc, want.registers.pc) << what;
  EXPECT_EQ(got.registers.sp, want.registers.sp) << what;
  EXPECT_EQ(got.registers.lr, want.registers.lr) << what;
  EXPECT_EQ(got.registers.xpsr, want.registers.xpsr) << what;
  EXPECT_EQ(got.registers.primask, want.registers.primask) << what;
  EXPECT_TRUE(got.sram == want.sram) << what;
  EXPECT_TRUE(got.panel == want.panel) << what;
  EXPECT_EQ(got.pins, want.pins) << what;
  EXPECT_EQ(got.i2c, want.i2c) << what;
  EXPECT_EQ(got.spi, want.spi) << what;
}

class HistoryTest : public ::testing::Test {
 protected:
  static Simulator& reset(Simulator& sim) {
    EXPECT_EQ(sim.reset(), std::nullopt);
    return sim;
  }
  Simulator sim{VELMO_FIRMWARE_ELF, SimulatorOptions{}};
  // The history starts at the reset.
  History history{reset(sim), {.interval = 20'000, .memory_cap = 64u * 1024 * 1024}};
};

TEST_F(HistoryTest, SteppingBackRestoresEveryRegisterAndTheCount) {
  // To the SysTick handler's first instruction, then 500 back: the steps cross the exception's
  // entry and its return.
  RunUntil until;
  until.time = 30 * kTicksPerMs;
  ASSERT_EQ(history.run(until).cause, StopCause::Time);
  RunUntil tick;
  tick.breakpoints = {sim.address_of("systick_interrupt")};
  ASSERT_EQ(history.run(tick).cause, StopCause::Breakpoint);
  history.reverse_step(500);
  for (std::uint64_t n : {1u, 3u, 1000u}) {
    std::vector<Point> trail{point_of(sim)};
    bool entered_handler = false;
    for (std::uint64_t i = 0; i < n; ++i) {
      history.step(1);
      trail.push_back(point_of(sim));
      entered_handler = entered_handler || trail.back().registers.ipsr() == 15;
    }
    if (n == 1000) {
      EXPECT_TRUE(entered_handler) << "the steps should cross a SysTick entry";
    }
    // One at a time back to the start, then n at once forward and back.
    for (std::size_t i = trail.size() - 1; i-- > 0;) {
      history.reverse_step(1);
      expect_at(trail[i], sim, "stepped back to " + std::to_string(i) + " of " + std::to_string(n));
    }
    history.step(n);
    expect_at(trail.back(), sim, "forward again");
    history.reverse_step(n);
    expect_at(trail.front(), sim, "back at once");
    history.step(n);
  }
}

TEST_F(HistoryTest, ReverseContinueStopsAtTheLastHitBeforeTheBoardsPosition) {
  RunUntil to_idle;
  to_idle.idle = true;
  ASSERT_EQ(history.run(to_idle).cause, StopCause::Idle);
  const std::uint64_t end = sim.instructions();
  // Each character of "Reboot Count: 0\n" goes through lcd_putc, its code in R0.
  RunUntil putc;
  putc.breakpoints = {sim.address_of("lcd_putc")};
  History::Found last = history.reverse_continue(putc);
  ASSERT_FALSE(last.at_start);
  EXPECT_EQ(last.stop.cause, StopCause::Breakpoint);
  EXPECT_EQ(sim.registers().pc, sim.address_of("lcd_putc") & ~1u);
  EXPECT_EQ(sim.registers().r[0], static_cast<std::uint32_t>('\n'));
  const History::Found before = history.reverse_continue(putc);
  EXPECT_EQ(sim.registers().r[0], static_cast<std::uint32_t>('0'));
  EXPECT_LT(before.stop.instructions, last.stop.instructions);
  history.reverse_continue(putc, 2);
  EXPECT_EQ(sim.registers().r[0], static_cast<std::uint32_t>(':')) << "two hits further back";

  // Forward again: the board comes back to the same end.
  const Stop again = history.run(to_idle);
  EXPECT_EQ(again.cause, StopCause::Idle);
  EXPECT_EQ(sim.instructions(), end);
}

TEST_F(HistoryTest, WithNoHitBeforeTheSearchEndsAtTheStartOfTheHistory) {
  RunUntil until;
  until.time = 5 * kTicksPerMs;
  history.run(until);
  RunUntil never;
  never.breakpoints = {sim.address_of("lcd_putc")};  // not called in the first 5 ms
  const History::Found found = history.reverse_continue(never);
  EXPECT_TRUE(found.at_start);
  EXPECT_EQ(sim.instructions(), history.stats().first);
}

TEST_F(HistoryTest, AHitFoundWhileTheHistoryHoldsOnlyItsFirstSnapshotIsWhereTheSearchEnds) {
  // main is reached long before the first snapshot after the reset's.
  RunUntil at_main;
  at_main.breakpoints = {sim.address_of("main")};
  const Stop hit = history.run(at_main);
  ASSERT_EQ(hit.cause, StopCause::Breakpoint);
  history.step(100);
  ASSERT_EQ(history.stats().snapshots, 1u) << "the search needs the first snapshot only";
  const History::Found found = history.reverse_continue(at_main);
  EXPECT_FALSE(found.at_start);
  EXPECT_EQ(found.stop.cause, StopCause::Breakpoint);
  EXPECT_EQ(found.stop.instructions, hit.instructions);
  EXPECT_EQ(sim.instructions(), hit.instructions);
  EXPECT_EQ(sim.registers().pc, sim.address_of("main") & ~1u);
}

TEST_F(HistoryTest, ASearchBackThroughThinnedSnapshotsFindsTheOldestHit) {
  // A small cap: the replays of the search take again snapshots that thinning dropped, and thin
  // again while the search goes on.
  History small(sim, {.interval = 1000, .memory_cap = 40 * 1024 * 16});
  RunUntil at_main;
  at_main.breakpoints = {sim.address_of("main")};
  const Stop hit = small.run(at_main);
  ASSERT_EQ(hit.cause, StopCause::Breakpoint);
  RunUntil until;
  until.time = 50 * kTicksPerMs;
  small.run(until);
  const History::Stats before = small.stats();
  ASSERT_GT(before.present / 1000, before.snapshots) << "some snapshots were thinned";
  const History::Found found = small.reverse_continue(at_main);
  EXPECT_FALSE(found.at_start);
  EXPECT_EQ(found.stop.instructions, hit.instructions);
  EXPECT_EQ(sim.instructions(), hit.instructions);
  EXPECT_LE(small.stats().memory, 40u * 1024 * 16);
}

TEST_F(HistoryTest, AWriteWatchpointGoingBackStopsBeforeTheInstructionThatWrote) {
  RunUntil until;
  until.time = 20 * kTicksPerMs;
  history.run(until);
  const std::uint32_t count = sim.read_u32("count");
  ASSERT_GT(count, 5u);
  RunUntil watch;
  watch.watchpoints = {{sim.address_of("count"), 4, Access::Write}};
  const History::Found found = history.reverse_continue(watch);
  ASSERT_FALSE(found.at_start);
  EXPECT_EQ(found.stop.cause, StopCause::Watchpoint);
  EXPECT_EQ(sim.read_u32("count"), count - 1) << "the store has not been made yet";
  history.step(1);
  EXPECT_EQ(sim.read_u32("count"), count) << "the instruction the board stood at made it";
}

TEST_F(HistoryTest, AReplayFromEverySnapshotGivesTheSameBoardAtTheSameCounts) {
  SimulatorOptions absent;
  absent.eeprom_fault = I2cFault::absent();
  Simulator longest(VELMO_FIRMWARE_ELF, absent);
  ASSERT_EQ(longest.reset(), std::nullopt);
  History past(longest, {.interval = 100'000, .memory_cap = 64u * 1024 * 1024});
  RunUntil to_code;
  to_code.error_code = true;
  to_code.time = 30 * kTicksPerSecond;
  ASSERT_EQ(past.run(to_code).cause, StopCause::ErrorCode);
  const std::uint64_t end = longest.instructions();
  // The board at whole multiples of 250000 instructions, reached once in order.
  constexpr std::uint64_t kEvery = 250'000;
  std::vector<Point> reference;
  ASSERT_TRUE(past.seek(0));
  for (std::uint64_t at = kEvery; at < end; at += kEvery) {
    ASSERT_TRUE(past.seek(at));
    reference.push_back(point_of(longest));
  }
  const History::Stats stats = past.stats();
  EXPECT_GT(stats.snapshots, 20u);
  // From each snapshot kept (every 100000 instructions), on to the next reference point.
  for (std::uint64_t snapshot = 0; snapshot < end; snapshot += 100'000) {
    const std::uint64_t next = (snapshot / kEvery + 1) * kEvery;
    if (next >= end) break;
    ASSERT_TRUE(past.seek(snapshot));
    ASSERT_TRUE(past.seek(next));
    expect_at(reference[next / kEvery - 1], longest,
              "from the snapshot at " + std::to_string(snapshot));
  }
}

TEST_F(HistoryTest, AWriteInThePastDropsTheFutureAndReplaysKeepTheWrite) {
  RunUntil until;
  until.time = 10 * kTicksPerMs;
  history.run(until);
  const std::uint64_t present = sim.instructions();
  history.reverse_step(5000);
  const std::uint32_t count = sim.address_of("count");
  const std::uint8_t big[4] = {0x00, 0x00, 0x01, 0x00};  // 65536 ticks
  ASSERT_TRUE(history.write_memory(count, big));
  EXPECT_TRUE(history.future_dropped());
  EXPECT_EQ(history.stats().present, sim.instructions());
  const std::uint64_t written_at = sim.instructions();
  history.step(3000);
  const std::uint32_t later = sim.read_u32("count");
  EXPECT_GE(later, 65536u);
  // Back before the write and forward again: the replay gives the write at its count.
  history.reverse_step(4000);
  ASSERT_LT(sim.instructions(), written_at);
  ASSERT_TRUE(history.seek(written_at + 3000));
  EXPECT_EQ(sim.read_u32("count"), later);
  // The dropped future is gone: the present is the furthest point run to since the write.
  EXPECT_EQ(history.stats().present, written_at + 3000);
  EXPECT_EQ(written_at, present - 5000);
}

TEST_F(HistoryTest, TheMemoryCapThinsOldSnapshotsAndKeepsCheckpoints) {
  History small(sim, {.interval = 1000, .memory_cap = 40 * 1024 * 16});
  small.checkpoint();
  RunUntil until;
  until.time = 50 * kTicksPerMs;
  small.run(until);
  const History::Stats stats = small.stats();
  EXPECT_LE(stats.memory, 40u * 1024 * 16);
  EXPECT_EQ(stats.checkpoints, 1u);
  EXPECT_EQ(stats.first, 0u) << "the history still starts at the reset";
  ASSERT_TRUE(small.seek(1234));
  EXPECT_EQ(sim.instructions(), 1234u);
}

// A long search asks the interruption check between its slices: stopped, it leaves the board at
// a point of the history that a seek reaches again bit for bit, and the present is kept; a check
// that never stops it changes nothing in what it finds.
TEST_F(HistoryTest, AnInterruptedSearchStandsAtAPointOfTheHistory) {
  RunUntil to_idle;
  to_idle.idle = true;
  ASSERT_EQ(history.run(to_idle).cause, StopCause::Idle);
  const Point end = point_of(sim);
  RunUntil never;
  never.breakpoints = {0x1ffc};  // no code there: the search replays the whole history

  int asked = 0;
  history.set_interruption_check([&] { return ++asked == 5; });
  const History::Found cut = history.reverse_continue(never);
  EXPECT_TRUE(cut.interrupted);
  EXPECT_FALSE(cut.at_start);
  EXPECT_TRUE(history.interrupted());
  EXPECT_EQ(cut.stop.cause, StopCause::Halted);
  EXPECT_EQ(asked, 5) << "it stops when the check first says so";
  EXPECT_EQ(cut.stop.instructions, sim.instructions());
  EXPECT_GT(sim.instructions(), history.stats().first);
  EXPECT_LT(sim.instructions(), end.instructions);
  EXPECT_EQ(history.stats().present, end.instructions);
  const Point there = point_of(sim);

  history.set_interruption_check([&] { return false; });
  ASSERT_TRUE(history.seek(end.instructions));
  EXPECT_FALSE(history.interrupted());
  expect_at(end, sim, "back at the present");
  ASSERT_TRUE(history.seek(there.instructions));
  expect_at(there, sim, "the interrupted search's point, sought again");

  // Uninterrupted, the same search with and without a check ends at the same point.
  asked = 0;
  history.set_interruption_check([&] { return ++asked < 0; });
  ASSERT_TRUE(history.seek(end.instructions));
  RunUntil putc;
  putc.breakpoints = {sim.address_of("lcd_putc")};
  const History::Found checked = history.reverse_continue(putc, 3);
  EXPECT_GT(asked, 1);
  const Point found_checked = point_of(sim);
  history.set_interruption_check(nullptr);
  ASSERT_TRUE(history.seek(end.instructions));
  const History::Found plain = history.reverse_continue(putc, 3);
  EXPECT_FALSE(checked.interrupted);
  EXPECT_EQ(checked.stop.instructions, plain.stop.instructions);
  expect_at(found_checked, sim, "the same hit with and without a check");
}

// A seek forward through the present and a reverse step stop where the check says, too.
TEST_F(HistoryTest, SeeksAndReverseStepsAreInterruptedBetweenSlices) {
  int asked = 0;
  history.set_interruption_check([&] { return ++asked == 3; });
  EXPECT_FALSE(history.seek_time(200 * kTicksPerMs));
  EXPECT_TRUE(history.interrupted());
  EXPECT_LT(sim.now(), 200 * kTicksPerMs);
  EXPECT_GT(sim.instructions(), 0u);
  EXPECT_EQ(history.stats().present, sim.instructions());

  asked = 0;
  const std::uint64_t at = sim.instructions();
  const History::Found back = history.reverse_step(at - history.stats().first);
  EXPECT_TRUE(back.interrupted);
  EXPECT_LT(sim.instructions(), at);
  EXPECT_GT(sim.instructions(), history.stats().first);
}

}  // namespace
}  // namespace velmo::sim
