// Programs of our own on the board and the core. CT32B0's MR0 resets TC every 1 ms and
// interrupts, and the handler clears IR and toggles the LED (P3_0): the toggles are 1 ms apart
// within the idle branch's cycles, however many there are, and the first comes the interrupt's
// latency after the match. And CT32B0's MAT0 as a PWM output on its pin, a cycle set by MR3:
// its edges come at the PCLK the manual's figures give, whatever the core does meanwhile.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "board/wiring.h"
#include "core/machine.h"
#include "models/counter-timer.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;
using test::write_word;

constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr std::uint32_t kCt32b0 = 0x40014000;
constexpr std::uint32_t kGpio3Dir = 0x50038000;
constexpr std::uint32_t kGpio3Pin0 = 0x50030004;  // the data register masked to bit 0
constexpr std::uint32_t kIser1 = 0xE000E104;
constexpr unsigned kIrqCt32b0 = 43;
// The core runs on the 12 MHz RC oscillator after reset: 12 000 cycles a millisecond.
constexpr std::uint32_t kCyclesPerMs = 12000;

Image blink_from_timer() {
  ThumbProgram p;
  // SYSAHBCLKCTRL |= bit 9 (CT32B0's clock).
  p.mov32(2, kAhbClkCtrl);
  p.ldr(1, 2);
  p.mov32(0, 1u << 9);
  p.raw(0x4301);  // ORRS R1, R0
  p.str(1, 2);
  write_word(p, kGpio3Dir, 1);
  write_word(p, kCt32b0 + CounterTimer::MR0, kCyclesPerMs - 1);
  write_word(p, kCt32b0 + CounterTimer::MCR, 3);  // interrupt and reset on MR0
  write_word(p, kIser1, 1u << (kIrqCt32b0 - 32));
  write_word(p, kCt32b0 + CounterTimer::TCR, CounterTimer::CEN);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  write_word(p, kCt32b0 + CounterTimer::IR, 1);
  p.mov32(2, kGpio3Pin0);
  p.ldr(0, 2);
  p.movs(1, 1);
  p.raw(0x4048);  // EORS R0, R1
  p.str(0, 2);
  p.bx_lr();
  return p.image({{16 + static_cast<int>(kIrqCt32b0), handler}});
}

TEST(CounterTimerProgram, MatchInterruptTogglesThePinEveryMillisecondWithoutDrift) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  Machine machine{board, scheduler, diagnostics, MachineOptions{}};
  ASSERT_EQ(machine.reset(blink_from_timer()), std::nullopt);
  RunRequest request;
  request.until = 100 * kTicksPerMs + kTicksPerMs / 2;
  request.stop_on_idle = false;
  const Stop out = machine.run(request);
  EXPECT_EQ(out.cause, StopCause::Time) << out.message;

  std::vector<Ticks> toggles;  // the LED's edges after DIR made it an output
  for (const PinChange& c : log.pins) {
    if (c.pin == kPinLed) toggles.push_back(c.time);
  }
  ASSERT_EQ(toggles.size(), 101u);
  toggles.erase(toggles.begin());
  const Ticks cycle = board.core_cycle_ticks();
  ASSERT_EQ(cycle, 6u);
  // The flag rises at 1 ms after CEN; entry takes 12 cycles and the handler's store to the pin
  // comes within a few dozen more.
  const Ticks first = toggles.front();
  EXPECT_GT(first, kTicksPerMs);
  EXPECT_LT(first, kTicksPerMs + 300 * cycle);
  // An interrupt is taken at the idle branch's next boundary, up to its 1 + P cycles late, and
  // where the branch stands when the match comes moves with the cycles the handler took (they
  // need not be a multiple of the branch's). So each toggle is a whole number of milliseconds
  // after the first within those cycles, and over the 100 ms the error never grows: no drift.
  const Ticks jitter = kRefill * cycle;
  for (std::size_t i = 1; i < toggles.size(); ++i) {
    const Ticks due = first + i * kTicksPerMs;
    ASSERT_LE(toggles[i], due + jitter) << "toggle " << i;
    ASSERT_GE(toggles[i] + jitter, due) << "toggle " << i;
  }
  for (const Report& r : diagnostics.reports()) ADD_FAILURE() << r.source << ": " << r.message;
}

// PIO1_6 given to CT32B0_MAT0 (IOCON FUNC 2, UM10375 Table 136), MAT0 a PWM output (PWMC bit
// 0) in a cycle of MR3 + 1 = 1200 PCLKs that MR3 resets, MR0 = 300: the output is low from the
// cycle's start until TC reaches MR0 and high from there to the reset (UM10375 §16.9, Fig
// 55; the PWM rules of §16.8.12), so high 900 PCLKs of every 1200, a 75 % duty cycle, edge for
// edge.
Image pwm_on_mat0() {
  constexpr std::uint32_t kIoconPio1_6 = 0x400440A4;
  ThumbProgram p;
  p.mov32(2, kAhbClkCtrl);
  p.ldr(1, 2);
  p.mov32(0, 1u << 9 | 1u << 16);  // CT32B0 and IOCON
  p.raw(0x4301);                   // ORRS R1, R0
  p.str(1, 2);
  write_word(p, kIoconPio1_6, 2);
  write_word(p, kCt32b0 + CounterTimer::MR3, 1199);
  write_word(p, kCt32b0 + CounterTimer::MR0, 300);
  write_word(p, kCt32b0 + CounterTimer::MCR, 1u << 10);  // reset on MR3
  write_word(p, kCt32b0 + CounterTimer::PWMC, 1);
  write_word(p, kCt32b0 + CounterTimer::TCR, CounterTimer::CEN);
  p.branch_to_self();
  return p.image();
}

TEST(CounterTimerProgram, PwmOnMat0HasTheDutyCycleItsMatchRegistersGive) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  Machine machine{board, scheduler, diagnostics, MachineOptions{}};
  ASSERT_EQ(machine.reset(pwm_on_mat0()), std::nullopt);
  RunRequest request;
  request.until = 2 * kTicksPerMs;
  request.stop_on_idle = false;
  EXPECT_EQ(machine.run(request).cause, StopCause::Time);

  std::vector<PinChange> edges;
  for (const PinChange& c : log.pins) {
    if (c.pin == pin_code(1, 6)) edges.push_back(c);
  }
  // 2 ms of 100 us cycles: some twenty rises and falls.
  ASSERT_GE(edges.size(), 38u);
  const Ticks pclk = board.core_cycle_ticks();
  for (std::size_t i = 1; i < edges.size(); ++i) {
    ASSERT_NE(edges[i].level, edges[i - 1].level) << "edge " << i;
    // A high phase lasts from MR0 to the reset, a low one from the reset to MR0.
    const Ticks expected = (edges[i - 1].level ? 900 : 300) * pclk;
    EXPECT_EQ(edges[i].time - edges[i - 1].time, expected) << "edge " << i;
  }
  for (const Report& r : diagnostics.reports()) ADD_FAILURE() << r.source << ": " << r.message;
}

}  // namespace
}  // namespace velmo::sim
