// Boots with pin inputs from outside (SimulatorOptions::pin_inputs, the command line's --pin):
// each is applied through the door at its time, in time order, and a firmware waiting for one is
// neither stuck nor idle before it comes.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "simulator/simulator.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;

constexpr PinCode kButton = pin_code(0, 1);
constexpr PinCode kLed = pin_code(3, 0);

// Polls PIO0_1 until it reads low, then lights the LED and idles.
Image wait_for_press() {
  ThumbProgram p;
  p.mov32(2, 0x50038000);  // GPIO3 DIR: P3_0 an output, low
  p.movs(1, 1);
  p.str(1, 2);
  p.mov32(2, 0x50000008);  // GPIO0 data masked to bit 1
  const std::uint32_t poll = p.here();
  p.ldr(0, 2);
  p.cmp(0, 0);
  p.bne(poll);
  p.mov32(2, 0x50030004);  // GPIO3 data masked to bit 0
  p.str(1, 2);
  p.branch_to_self();
  return p.image();
}

Image idle_at_once() {
  ThumbProgram p;
  p.branch_to_self();
  return p.image();
}

// The changes of `pin` in the boot's bus log.
std::vector<std::pair<Ticks, bool>> changes(const Simulator& sim, PinCode pin) {
  std::vector<std::pair<Ticks, bool>> seen;
  for (const PinChange& c : sim.bus_log().pins) {
    if (c.pin == pin) seen.emplace_back(c.time, c.level);
  }
  return seen;
}

SimulatorOptions with_inputs(std::vector<PinInput> inputs) {
  SimulatorOptions o;
  o.pin_inputs = std::move(inputs);
  return o;
}

TEST(PinInputs, ALoopPollingThePinWaitsForThePressAndIsNotStuck) {
  Simulator sim(wait_for_press(), with_inputs({{kTicksPerMs, kButton, false}}));
  const BootResult result = sim.boot();
  EXPECT_EQ(result.cause, StopCause::Idle) << result.message;
  // The press lands at the first instruction boundary at or after its time: within one
  // instruction of the poll (at most 3 cycles, 18 ticks at 12 MHz).
  const auto button = changes(sim, kButton);
  ASSERT_EQ(button.size(), 1u);
  EXPECT_FALSE(button[0].second);
  EXPECT_GE(button[0].first, kTicksPerMs);
  EXPECT_LT(button[0].first, kTicksPerMs + 18);
  const auto led = changes(sim, kLed);
  ASSERT_EQ(led.size(), 2u);  // low when made an output, then lit
  EXPECT_TRUE(led[1].second);
  EXPECT_GT(led[1].first, kTicksPerMs);
  EXPECT_LT(led[1].first, kTicksPerMs + 20 * 6) << "within a few passes of the loop";

  Simulator without(wait_for_press(), {});
  EXPECT_EQ(without.boot().cause, StopCause::Stuck) << "nothing would ever press it";
}

TEST(PinInputs, TheBootGoesOnUntilTheLastInputAndAppliesThemInTimeOrder) {
  Simulator sim(idle_at_once(), with_inputs({{3 * kTicksPerMs, kButton, std::nullopt},
                                             {kTicksPerMs, kButton, false},
                                             {2 * kTicksPerMs, kButton, true},
                                             {2 * kTicksPerMs, kButton, false}}));
  const BootResult result = sim.boot();
  EXPECT_EQ(result.cause, StopCause::Idle) << result.message;
  EXPECT_GE(result.time, 3 * kTicksPerMs);
  // The two at 2 ms in their given order: high, then low again.
  EXPECT_EQ(changes(sim, kButton), (std::vector<std::pair<Ticks, bool>>{{kTicksPerMs, false},
                                                                        {2 * kTicksPerMs, true},
                                                                        {2 * kTicksPerMs, false},
                                                                        {3 * kTicksPerMs, true}}));
}

TEST(PinInputs, AnInputPastTheRunTimeIsNotAppliedAndEveryBootMeetsThemAlike) {
  SimulatorOptions o =
      with_inputs({{kTicksPerMs / 2, kButton, false}, {kTicksPerMs, kButton, true}});
  o.run_for = 3 * kTicksPerMs / 4;
  Simulator sim(idle_at_once(), o);
  for (int boot = 0; boot < 2; ++boot) {
    const BootResult result = sim.boot();
    EXPECT_EQ(result.cause, StopCause::Time) << result.message;
    EXPECT_EQ(result.time, 3 * kTicksPerMs / 4);
    EXPECT_EQ(changes(sim, kButton),
              (std::vector<std::pair<Ticks, bool>>{{kTicksPerMs / 2, false}}))
        << "boot " << boot << ": the pin let go before the reset, to fall again";
  }
}

}  // namespace
}  // namespace velmo::sim
