// A firmware that sleeps: the bench's WFI program (bench/wfi-image), where CT32B0 interrupts
// every 1 ms, the handler toggles the LED and the thread sleeps in WFI in between. Booted
// strict on the board, the LED toggles every 12 000 core cycles to the cycle, and the core runs
// a few instructions a millisecond and sleeps through the rest.
#include <gtest/gtest.h>

#include <vector>

#include "board/wiring.h"
#include "simulator/simulator.h"
#include "support/bus-view.h"

namespace velmo::sim::systest {
namespace {

constexpr Ticks kBootTime = 200 * kTicksPerMs;
constexpr std::uint64_t kCyclesPerMs = 12000;  // the 12 MHz IRC the core runs on after reset
constexpr Ticks kCycle = kTicksPerMs / kCyclesPerMs;

TEST(WfiIdle, TheLedTogglesEveryMillisecondToTheCycleWhileTheCoreSleeps) {
  SimulatorOptions options;
  options.strict = true;
  options.run_for = kBootTime;
  Simulator sim(std::filesystem::path(VELMO_WFI_IMAGE_ELF), options);
  const BootResult result = sim.boot();
  ASSERT_EQ(result.cause, StopCause::Time) << result.message;
  for (const Report& r : sim.diagnostics().reports())
    ADD_FAILURE() << r.source << ": " << r.message;

  std::vector<PinChange> changes = pin_history(sim.bus_log(), kPinLed);
  ASSERT_FALSE(changes.empty());
  changes.erase(changes.begin());  // DIR making it an output
  // The first match comes 1 ms after CEN, which the start-up's few instructions delay: the
  // 200th is past the boot's end.
  ASSERT_EQ(changes.size(), 199u);
  for (std::size_t i = 1; i < changes.size(); ++i) {
    ASSERT_EQ(changes[i].time - changes[i - 1].time, kCyclesPerMs * kCycle) << "toggle " << i;
    ASSERT_NE(changes[i].level, changes[i - 1].level) << "toggle " << i;
  }
  // The handler's store to the pin comes after the start-up, the entry's 12 cycles and the
  // handler's first six instructions.
  EXPECT_GT(changes.front().time, kTicksPerMs);
  EXPECT_LT(changes.front().time, kTicksPerMs + 80 * kCycle);

  // Some ten instructions a millisecond (handler, return, the loop back to WFI), against the
  // 12 000 cycles of a millisecond: the rest were slept, not run.
  EXPECT_LT(result.instructions, 200u * 20u);
  EXPECT_EQ(sim.cycles(), 200u * kCyclesPerMs);
  EXPECT_GT(sim.slept_cycles(), 200u * (kCyclesPerMs - 100));
}

}  // namespace
}  // namespace velmo::sim::systest
