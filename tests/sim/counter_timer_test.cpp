// The counter/timers against the user manual's timing figures (UM10375 §15.9, §16.9): each
// register's effect, at the PCLK edge the manual gives, and through the board's device table.
#include "models/counter-timer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board/board.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kInterrupt = 1, kReset = 2, kStop = 4;  // MCR bits of MR0

// The NVIC's side: when each request was made.
class RecordedLines final : public InterruptLines {
 public:
  explicit RecordedLines(const Scheduler& scheduler) : scheduler_(scheduler) {}
  void set_request(unsigned irq, bool asserted) override {
    requests.push_back({scheduler_.now(), irq, asserted});
  }
  struct Request {
    Ticks time;
    unsigned irq;
    bool asserted;
  };
  std::vector<Request> requests;

 private:
  const Scheduler& scheduler_;
};

class CounterTimerTest : public ::testing::Test {
 protected:
  explicit CounterTimerTest(unsigned index = 2) : timer(make(index)) {
    timer.reset();
    timer.interrupt = InterruptLine(lines, 43);
    // Every match pin given to the timer in IOCON.
    timer.pin_function = [this](PinCode pin) -> std::optional<std::uint32_t> {
      for (const auto& p : timer.config().match_pins) {
        if (p && p->pin == pin) return routed ? p->function : 0;
      }
      return 0u;
    };
  }
  CounterTimer make(unsigned index) {
    return CounterTimer(kCounterTimers[index], scheduler, diagnostics, log,
                        [this] { return pclk; });
  }
  std::uint32_t reg(std::uint32_t offset) { return *timer.read(offset); }
  void run_to(Ticks t) { scheduler.advance_to(t); }
  std::vector<std::pair<Ticks, bool>> pin_edges(PinCode pin) const {
    std::vector<std::pair<Ticks, bool>> edges;
    for (const PinChange& c : log.pins) {
      if (c.pin == pin) edges.emplace_back(c.time, c.level);
    }
    return edges;
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  RecordedLines lines{scheduler};
  Ticks pclk = 1;  // 72 MHz
  bool routed = true;
  CounterTimer timer;
};

TEST_F(CounterTimerTest, EveryRegisterResetsToZeroAndTheGapsHoldNone) {
  for (std::uint32_t offset = 0; offset <= 0x74; offset += 4) {
    const bool mapped = offset <= CounterTimer::CR0 || offset == CounterTimer::EMR ||
                        offset == CounterTimer::CTCR || offset == CounterTimer::PWMC;
    EXPECT_EQ(timer.read(offset), mapped ? std::optional<std::uint32_t>(0) : std::nullopt)
        << offset;
  }
  run_to(1000);
  EXPECT_EQ(reg(CounterTimer::TC), 0u) << "the counter is not enabled";
}

// TC advances every PR + 1 PCLKs, PC counting 0..PR between (§15.8.5).
TEST_F(CounterTimerTest, PrescalerCountsPrPlusOnePclksPerIncrement) {
  pclk = 6;  // the 12 MHz RC oscillator
  timer.write(CounterTimer::PR, 2);
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  const struct {
    Ticks at;
    std::uint32_t tc, pc;
  } cases[] = {{5, 0, 0}, {6, 0, 1}, {12, 0, 2}, {18, 1, 0}, {35, 1, 2}, {36, 2, 0}, {600, 33, 1}};
  for (const auto& c : cases) {
    run_to(c.at);
    EXPECT_EQ(reg(CounterTimer::TC), c.tc) << c.at;
    EXPECT_EQ(reg(CounterTimer::PC), c.pc) << c.at;
  }
  timer.write(CounterTimer::TCR, CounterTimer::CEN | CounterTimer::CRESET);
  run_to(1200);
  EXPECT_EQ(reg(CounterTimer::TC), 0u) << "held in reset";
}

// PR 2, MR0 6 as in the manual's Figs 50 and 51: TC reaches 6 at PCLK 18; the flag and the
// stop come one PCLK later; a reset lets TC hold 6 for the prescale period.
TEST_F(CounterTimerTest, EachMatchActionAtTheEdgeTheManualGives) {
  const struct {
    std::uint32_t mcr;
    std::uint32_t ir_at_18, ir_at_19;
    std::uint32_t tc_at_21, tcr_at_21;
  } cases[] = {
      {kInterrupt, 0, 1, 7, CounterTimer::CEN},
      {kReset, 0, 0, 0, CounterTimer::CEN},
      {kStop, 0, 0, 6, 0},
      {kInterrupt | kReset, 0, 1, 0, CounterTimer::CEN},
      {kInterrupt | kStop, 0, 1, 6, 0},
  };
  for (const auto& c : cases) {
    timer.reset();
    scheduler.reset();
    timer.write(CounterTimer::PR, 2);
    timer.write(CounterTimer::MR0, 6);
    timer.write(CounterTimer::MCR, c.mcr);
    timer.write(CounterTimer::TCR, CounterTimer::CEN);
    run_to(18);
    EXPECT_EQ(reg(CounterTimer::TC), 6u) << c.mcr;
    EXPECT_EQ(reg(CounterTimer::IR), c.ir_at_18) << c.mcr;
    run_to(19);
    EXPECT_EQ(reg(CounterTimer::IR), c.ir_at_19) << c.mcr;
    run_to(20);
    EXPECT_EQ(reg(CounterTimer::TC), 6u) << c.mcr;
    run_to(21);
    EXPECT_EQ(reg(CounterTimer::TC), c.tc_at_21) << c.mcr;
    EXPECT_EQ(reg(CounterTimer::TCR), c.tcr_at_21) << c.mcr;
    if (c.mcr & kStop) {
      run_to(400);
      EXPECT_EQ(reg(CounterTimer::TC), 6u) << "stopped";
      EXPECT_EQ(reg(CounterTimer::PC), 0u) << "stopped";
    }
  }
}

// A 1 ms period at 72 MHz: MR0 71999 with reset, so each interrupt comes 72 000 cycles after the
// last, the 1000th at exactly 1 s, however long the run.
TEST_F(CounterTimerTest, OneMillisecondPeriodKeepsItsTickOverAThousandMatches) {
  timer.write(CounterTimer::MR0, 71999);
  timer.write(CounterTimer::MCR, kInterrupt | kReset);
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  std::vector<Ticks> raised;
  for (Ticks ms = 1; ms <= 1000; ++ms) {
    run_to(ms * kTicksPerMs + 10);
    ASSERT_EQ(reg(CounterTimer::IR), 1u) << ms;
    timer.write(CounterTimer::IR, 1);  // the handler clears it
    EXPECT_EQ(reg(CounterTimer::IR), 0u);
  }
  for (const auto& r : lines.requests) {
    if (r.asserted) raised.push_back(r.time);
  }
  ASSERT_EQ(raised.size(), 1000u);
  EXPECT_EQ(raised.front(), kTicksPerMs);
  EXPECT_EQ(raised.back(), 1000 * kTicksPerMs);
  for (std::size_t i = 1; i < raised.size(); ++i) ASSERT_EQ(raised[i] - raised[i - 1], kTicksPerMs);
  EXPECT_EQ(lines.requests.back().asserted, false);
}

// EMR's actions on MAT0 (P1_6 on CT32B0) at two matches of MR0 with reset, period 11 PCLKs.
TEST_F(CounterTimerTest, ExternalMatchActionsDriveTheMatchPin) {
  const PinCode mat0 = 0x16;
  const struct {
    std::uint32_t emc;
    bool initial;
    std::vector<std::pair<Ticks, bool>> edges;  // after the initial level
  } cases[] = {
      {0, true, {}},
      {1, true, {{10, false}}},
      {2, false, {{10, true}}},
      {3, false, {{10, true}, {21, false}}},
  };
  for (const auto& c : cases) {
    timer.reset();
    scheduler.reset();
    log.clear();
    timer.write(CounterTimer::MR0, 10);
    timer.write(CounterTimer::MCR, kReset);
    timer.write(CounterTimer::EMR, (c.emc << 4) | (c.initial ? 1u : 0u));
    timer.write(CounterTimer::TCR, CounterTimer::CEN);
    run_to(30);
    auto edges = pin_edges(mat0);
    if (c.initial) {
      ASSERT_FALSE(edges.empty());
      EXPECT_EQ(edges.front(), std::make_pair(Ticks{0}, true));
      edges.erase(edges.begin());
    }
    EXPECT_EQ(edges, c.edges) << c.emc;
    EXPECT_EQ(reg(CounterTimer::EMR) & 1u, c.edges.empty() ? c.initial : c.edges.back().second);
  }
  // The same toggling with the pin left to GPIO in IOCON: EM0 still toggles, the pin is not driven.
  timer.reset();
  scheduler.reset();
  log.clear();
  routed = false;
  timer.write(CounterTimer::MR0, 10);
  timer.write(CounterTimer::MCR, kReset);
  timer.write(CounterTimer::EMR, 3u << 4);
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  run_to(15);
  EXPECT_EQ(reg(CounterTimer::EMR) & 1u, 1u);
  EXPECT_TRUE(log.pins.empty());
}

// The manual's Fig 49: a cycle of 100 set by MR3, MR0 65 and MR1 41 as PWM outputs: each rises
// where TC reaches its MR and falls where TC loads 0, one PCLK after TC reached MR3.
TEST_F(CounterTimerTest, PwmOutputsRiseAtTheirMatchAndFallAtTheCycleStart) {
  timer.write(CounterTimer::MR3, 100);
  timer.write(CounterTimer::MR0, 65);
  timer.write(CounterTimer::MR1, 41);
  timer.write(CounterTimer::MCR, kReset << 9);
  timer.write(CounterTimer::PWMC, 0x3);
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  run_to(240);  // before MR1's third rise at 243
  using Edges = std::vector<std::pair<Ticks, bool>>;
  EXPECT_EQ(pin_edges(0x16), (Edges{{65, true}, {101, false}, {166, true}, {202, false}}));
  EXPECT_EQ(pin_edges(0x17), (Edges{{41, true}, {101, false}, {142, true}, {202, false}}));
  EXPECT_TRUE(diagnostics.reports().empty());
}

TEST_F(CounterTimerTest, PwmWithoutACycleOrWithResetOnItsOwnChannelIsReported) {
  timer.write(CounterTimer::PWMC, 0x1);
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  timer.write(CounterTimer::MCR, kReset);
  ASSERT_EQ(diagnostics.reports().size(), 2u);
  EXPECT_NE(diagnostics.reports()[0].message.find("no other match register"), std::string::npos);
  EXPECT_NE(diagnostics.reports()[1].message.find("MR0 is a PWM channel"), std::string::npos);
}

// CR0 takes TC at the selected edge of CAP0, and CAP0I flags it.
TEST_F(CounterTimerTest, CaptureLoadsTcOnTheSelectedEdge) {
  timer.write(CounterTimer::CCR, 0x2 | 0x4);  // falling edge, interrupt
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  run_to(500);
  timer.set_capture_input(false);
  EXPECT_EQ(reg(CounterTimer::CR0), 500u);
  EXPECT_EQ(reg(CounterTimer::IR), CounterTimer::CR0INT);
  run_to(800);
  timer.set_capture_input(true);  // a rising edge is not selected
  EXPECT_EQ(reg(CounterTimer::CR0), 500u);
  timer.write(CounterTimer::IR, CounterTimer::CR0INT);
  EXPECT_EQ(reg(CounterTimer::IR), 0u);
  timer.write(CounterTimer::CR0, 1);
  EXPECT_EQ(reg(CounterTimer::CR0), 500u) << "read-only";
}

// Counter mode: TC counts CAP0's edges, not PCLKs; a match there flags one PCLK later.
TEST_F(CounterTimerTest, CounterModeCountsTheSelectedEdges) {
  const struct {
    std::uint32_t ctm;
    std::uint32_t after_three_pulses;
  } cases[] = {{1, 3}, {2, 3}, {3, 6}};
  for (const auto& c : cases) {
    timer.reset();
    scheduler.reset();
    timer.set_capture_input(true);
    timer.write(CounterTimer::CTCR, c.ctm);
    timer.write(CounterTimer::MR0, 3);
    timer.write(CounterTimer::MCR, kInterrupt);
    timer.write(CounterTimer::TCR, CounterTimer::CEN);
    for (Ticks pulse = 0; pulse < 3; ++pulse) {
      run_to(100 * pulse + 10);
      timer.set_capture_input(false);
      run_to(100 * pulse + 50);
      timer.set_capture_input(true);
    }
    EXPECT_EQ(reg(CounterTimer::TC), c.after_three_pulses) << c.ctm;
    run_to(1000);
    EXPECT_EQ(reg(CounterTimer::TC), c.after_three_pulses) << "PCLK is not counted";
    EXPECT_EQ(reg(CounterTimer::IR), 1u) << c.ctm;
  }
}

class CounterTimer16Test : public CounterTimerTest {
 protected:
  CounterTimer16Test() : CounterTimerTest(0) {}
};

TEST_F(CounterTimer16Test, TcWrapsAtSixteenBitsAndWiderValuesAreReported) {
  timer.write(CounterTimer::TC, 0xFFFE);
  timer.write(CounterTimer::MR0, 1);
  timer.write(CounterTimer::MCR, kInterrupt);
  timer.write(CounterTimer::TCR, CounterTimer::CEN);
  run_to(2);
  EXPECT_EQ(reg(CounterTimer::TC), 0u);
  EXPECT_EQ(reg(CounterTimer::IR), 0u) << "a wrap raises nothing";
  run_to(4);
  EXPECT_EQ(reg(CounterTimer::IR), 1u) << "MR0 1 reached at 3, flagged at 4";
  EXPECT_TRUE(diagnostics.reports().empty());
  timer.write(CounterTimer::MR1, 0x12345);
  EXPECT_EQ(reg(CounterTimer::MR1), 0x2345u);
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_EQ(diagnostics.reports()[0].severity, Severity::Violation);
}

// CT32B0 through the board: clock bit 9, interrupt 43, cleared by writing IR; the system clock
// after reset is the 12 MHz RC oscillator, 6 ticks a PCLK.
TEST(BoardCounterTimers, Ct32b0InterruptsThroughItsLineAndIsClearedByIr) {
  constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
  constexpr std::uint32_t kBase = 0x40014000;
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  RecordedLines nvic{scheduler};
  board.connect_interrupts(nvic);
  const struct {
    std::string_view name;
    unsigned irq;
  } lines[] = {{"ct16b0", 41}, {"ct16b1", 42}, {"ct32b0", 43}, {"ct32b1", 44}};
  for (const auto& l : lines) EXPECT_EQ(board.device<CounterTimer>(l.name).interrupt.irq(), l.irq);

  board.write(kBase + CounterTimer::TCR, CounterTimer::CEN);
  ASSERT_EQ(diagnostics.reports().size(), 1u) << "clock bit 9 is off after reset";
  board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | (1u << 9));
  board.write(kBase + CounterTimer::MR0, 99);
  board.write(kBase + CounterTimer::MCR, kInterrupt | kReset);
  board.write(kBase + CounterTimer::TCR, CounterTimer::CEN);
  scheduler.advance_to(100 * 6 - 1);
  EXPECT_TRUE(nvic.requests.empty());
  scheduler.advance_to(100 * 6);
  ASSERT_EQ(nvic.requests.size(), 1u);
  EXPECT_EQ(nvic.requests[0].irq, 43u);
  EXPECT_TRUE(nvic.requests[0].asserted);
  EXPECT_EQ(*board.read(kBase + CounterTimer::IR), 1u);
  board.write(kBase + CounterTimer::IR, 1);
  ASSERT_EQ(nvic.requests.size(), 2u);
  EXPECT_FALSE(nvic.requests[1].asserted);
  scheduler.advance_to(200 * 6);
  EXPECT_EQ(nvic.requests.size(), 3u) << "the next period";
  EXPECT_TRUE(board.read_has_side_effect(kBase + CounterTimer::TC));
}

}  // namespace
}  // namespace velmo::sim

namespace velmo::sim {
namespace {

// A snapshot taken between two matches and restored later gives the same next match: the
// counter's value and its scheduled match come back together.
TEST(BoardCounterTimers, ARestoredSnapshotMatchesAtTheSameTick) {
  constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
  constexpr std::uint32_t kBase = 0x40018000;  // CT32B1, clock bit 10, interrupt 44
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  RecordedLines nvic{scheduler};
  board.connect_interrupts(nvic);
  board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | (1u << 10));
  board.write(kBase + CounterTimer::MR0, 999);
  board.write(kBase + CounterTimer::MCR, kInterrupt | kReset);
  board.write(kBase + CounterTimer::TCR, CounterTimer::CEN);
  scheduler.advance_to(2500 * 6);
  const Board::State saved = board.state();
  const Scheduler saved_time = scheduler;
  const std::uint32_t tc = *board.peek(kBase + CounterTimer::TC);
  EXPECT_EQ(tc, 500u);
  scheduler.advance_to(2900 * 6);
  board.write(kBase + CounterTimer::TC, 10);  // moves the next match away
  board.restore(saved);
  scheduler = saved_time;
  EXPECT_EQ(*board.peek(kBase + CounterTimer::TC), tc);
  nvic.requests.clear();
  scheduler.advance_to(3000 * 6);
  ASSERT_EQ(nvic.requests.size(), 1u);
  EXPECT_EQ(nvic.requests[0].irq, 44u);
  EXPECT_EQ(nvic.requests[0].time, Ticks{3000 * 6});
}

}  // namespace
}  // namespace velmo::sim
