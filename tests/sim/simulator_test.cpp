// Whole boots of the firmware image through the library: the reboot count across boots,
// memory by symbol, seeded SRAM, the blinked error codes, and fast-forward giving the same
// boot as running every instruction; the words of every stop and boot end.

#include <gtest/gtest.h>

#include "simulator/internals-for-tests.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

template <class Set>
SimulatorOptions options(Set set) {
  SimulatorOptions o;
  set(o);
  return o;
}

TEST(SimulatorTest, EachBootCountsOnInTheEeprom) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  for (unsigned boot = 0; boot < 3; ++boot) {
    const BootResult result = sim.boot();
    ASSERT_EQ(result.cause, StopCause::Idle) << result.message;
    // Erased EEPROM: 0xFF, plus one wraps to 0.
    EXPECT_EQ(sim.eeprom()[0], boot);
    EXPECT_TRUE(result.ok());
    EXPECT_GT(result.time, 500 * kTicksPerMs);
    EXPECT_LT(result.time, 5000 * kTicksPerMs);
    // The tick counts milliseconds from the console's start; it cannot run ahead of the boot.
    const std::uint32_t ticks = sim.read_u32("count");
    EXPECT_GT(ticks, 500u);
    EXPECT_LE(ticks, result.time / kTicksPerMs);
  }
  EXPECT_EQ(sim.read_u32("putchar_func"), sim.address_of("lcd_putc") | 1)
      << "the application installed the console as standard output";
}

TEST(SimulatorTest, SeededSramHoldsItsBytesWhereStartUpDoesNotClear) {
  const auto above_bss = [](Simulator& sim) { return sim.memory(sim.address_of("_ebss"), 64); };
  Simulator plain(VELMO_FIRMWARE_ELF, {});
  Simulator seeded(VELMO_FIRMWARE_ELF, options([](auto& o) { o.seed = 7; }));
  Simulator again(VELMO_FIRMWARE_ELF, options([](auto& o) { o.seed = 7; }));
  ASSERT_EQ(plain.boot().cause, StopCause::Idle);
  const BootResult first = seeded.boot();
  ASSERT_EQ(first.cause, StopCause::Idle) << first.message;
  ASSERT_EQ(again.boot().cause, StopCause::Idle);
  EXPECT_EQ(above_bss(plain), std::vector<std::uint8_t>(64, 0));
  EXPECT_NE(above_bss(seeded), std::vector<std::uint8_t>(64, 0));
  EXPECT_EQ(above_bss(seeded), above_bss(again)) << "the same seed gives the same bytes";
  const std::vector<std::uint8_t> boot1 = above_bss(seeded);
  ASSERT_EQ(seeded.boot().cause, StopCause::Idle);
  EXPECT_NE(above_bss(seeded), boot1) << "every reset fills SRAM afresh";
}

struct FaultCase {
  const char* name;
  I2cFault fault;
  unsigned code;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class EepromFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(EepromFaultTest, TheLedBlinksTheErrorCode) {
  Simulator sim(VELMO_FIRMWARE_ELF, options([](auto& o) { o.eeprom_fault = GetParam().fault; }));
  const BootResult result = sim.boot();
  ASSERT_EQ(result.cause, StopCause::ErrorCode) << result.message;
  ASSERT_TRUE(result.led_code);
  EXPECT_EQ(result.led_code->code, GetParam().code);
  // The boot ends once the code has shown for the rounds the simulator waits for.
  EXPECT_GE(result.led_code->rounds, SimulatorOptions{}.error_rounds);
  EXPECT_TRUE(result.ok());
}

INSTANTIATE_TEST_SUITE_P(Faults, EepromFaultTest,
                         ::testing::Values(FaultCase{"Absent", I2cFault::absent(), 1},
                                           FaultCase{"NackWord", I2cFault::nack(1), 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorTest, ARunTimeRunsOnThroughTheIdleLoop) {
  Simulator sim(VELMO_FIRMWARE_ELF, options([](auto& o) { o.run_for = 2500 * kTicksPerMs; }));
  const BootResult result = sim.boot();
  EXPECT_EQ(result.cause, StopCause::Time) << result.message;
  // The first instruction boundary at or after the time: the idle loop's branch to itself
  // takes 1 + P cycles and the flash's wait states (at 72 MHz one cycle is one tick).
  EXPECT_GE(result.time, 2500 * kTicksPerMs);
  EXPECT_LT(result.time, 2500 * kTicksPerMs + 8);
  EXPECT_GT(sim.read_u32("count"), 2000u) << "SysTick goes on in the idle loop";
}

void expect_same_log(const BusLog& a, const BusLog& b) {
  ASSERT_EQ(a.pins.size(), b.pins.size());
  for (std::size_t i = 0; i < a.pins.size(); ++i) {
    ASSERT_EQ(a.pins[i].time, b.pins[i].time) << "pin change " << i;
    ASSERT_EQ(a.pins[i].pin, b.pins[i].pin) << "pin change " << i;
    ASSERT_EQ(a.pins[i].level, b.pins[i].level) << "pin change " << i;
  }
  ASSERT_EQ(a.spi.size(), b.spi.size());
  for (std::size_t i = 0; i < a.spi.size(); ++i) {
    ASSERT_EQ(a.spi[i].begin, b.spi[i].begin) << "SPI frame " << i;
    ASSERT_EQ(a.spi[i].mosi, b.spi[i].mosi) << "SPI frame " << i;
  }
  ASSERT_EQ(a.i2c.size(), b.i2c.size());
  for (std::size_t i = 0; i < a.i2c.size(); ++i) {
    ASSERT_EQ(a.i2c[i].begin, b.i2c[i].begin) << "I2C event " << i;
    ASSERT_EQ(a.i2c[i].end, b.i2c[i].end) << "I2C event " << i;
    ASSERT_EQ(a.i2c[i].value, b.i2c[i].value) << "I2C event " << i;
  }
  ASSERT_EQ(a.lcd.size(), b.lcd.size());
  for (std::size_t i = 0; i < a.lcd.size(); ++i) {
    ASSERT_EQ(a.lcd[i].time, b.lcd[i].time) << "LCD byte " << i;
    ASSERT_EQ(a.lcd[i].value, b.lcd[i].value) << "LCD byte " << i;
  }
}

TEST(SimulatorTest, FastForwardGivesTheSameBootAsRunningEveryInstruction) {
  Simulator fast(VELMO_FIRMWARE_ELF, {});
  Simulator slow(VELMO_FIRMWARE_ELF, options([](auto& o) { o.fast_forward = false; }));
  const BootResult a = fast.boot();
  const BootResult b = slow.boot();
  ASSERT_EQ(a.cause, StopCause::Idle) << a.message;
  ASSERT_EQ(b.cause, StopCause::Idle) << b.message;
  EXPECT_EQ(a.time, b.time);
  EXPECT_EQ(machine_of(fast).cycles(), machine_of(slow).cycles());
  EXPECT_GT(machine_of(fast).skipped_cycles(), machine_of(fast).cycles() / 2);
  EXPECT_EQ(machine_of(slow).skipped_cycles(), 0u);
  expect_same_log(fast.bus_log(), slow.bus_log());
  EXPECT_EQ(fast.panel(), slow.panel());
  EXPECT_EQ(fast.read_u32("count"), slow.read_u32("count"));
}

// The command line prints a boot's end and GDB's console a run's stop in these words; scripts
// read them, so each cause keeps its own.
TEST(SimulatorTest, EveryStopCauseHasItsWordsForARunAndForABoot) {
  struct Case {
    StopCause cause;
    const char* run;
    const char* boot;
  };
  const Case cases[] = {
      {StopCause::Time, "time reached", "run time reached"},
      {StopCause::Breakpoint, "breakpoint", "breakpoint"},
      {StopCause::Watchpoint, "watchpoint", "watchpoint"},
      {StopCause::Steps, "steps done", "steps done"},
      {StopCause::Idle, "idle", "idle"},
      {StopCause::ErrorCode, "error code", "error code"},
      {StopCause::Halted, "halted", "halted"},
      {StopCause::Fault, "fault", "fault"},
      {StopCause::Lockup, "lock-up", "fault"},
      {StopCause::Stuck, "stuck", "stuck"},
      {StopCause::Strict, "strict violation", "strict violation"},
      {StopCause::NotStarted, "not started", "refused by the boot ROM"},
      {StopCause::WallLimit, "wall limit", "wall limit reached"},
      {StopCause::LogFull, "bus log full", "bus log full"},
      {StopCause::Check, "check", "check"},
      {StopCause::TimedOut, "timed out", "timed out"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.cause), c.run);
    EXPECT_EQ(describe_boot_end(c.cause), c.boot);
  }
}

}  // namespace
}  // namespace velmo::sim
