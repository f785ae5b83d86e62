// Run control on the real image: a boot cut into slices of any size gives the same board as one
// uninterrupted run; a snapshot restored and run on gives bit-identical results from every point;
// breakpoints, steps, watchpoints and halts stop where they say; a debugger's look at a
// peripheral register changes nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "board/wiring.h"
#include "simulator/internals-for-tests.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

SimulatorOptions with_fault(I2cFault fault) {
  SimulatorOptions o;
  o.eeprom_fault = fault;
  o.strict = true;
  return o;
}

// Everything a run leaves that a user or a test can see.
struct Seen {
  BusLog log;
  PanelImage panel;
  Ticks time;
  std::uint64_t instructions;
  Eeprom24xx::Memory eeprom;
  CpuRegisters registers;
};

void expect_same(const Seen& a, const Seen& b, const std::string& what) {
  EXPECT_EQ(a.time, b.time) << what;
  EXPECT_EQ(a.instructions, b.instructions) << what;
  EXPECT_TRUE(a.panel == b.panel) << what;
  EXPECT_EQ(a.eeprom, b.eeprom) << what;
  EXPECT_EQ(a.registers.pc, b.registers.pc) << what;
  EXPECT_EQ(a.registers.r, b.registers.r) << what;
  ASSERT_EQ(a.log.pins.size(), b.log.pins.size()) << what;
  for (std::size_t i = 0; i < a.log.pins.size(); ++i) {
    ASSERT_EQ(a.log.pins[i].time, b.log.pins[i].time) << what << " pin change " << i;
    ASSERT_EQ(a.log.pins[i].pin, b.log.pins[i].pin) << what << " pin change " << i;
    ASSERT_EQ(a.log.pins[i].level, b.log.pins[i].level) << what << " pin change " << i;
  }
  ASSERT_EQ(a.log.i2c.size(), b.log.i2c.size()) << what;
  for (std::size_t i = 0; i < a.log.i2c.size(); ++i) {
    ASSERT_EQ(a.log.i2c[i].end, b.log.i2c[i].end) << what << " I2C event " << i;
    ASSERT_EQ(a.log.i2c[i].value, b.log.i2c[i].value) << what << " I2C event " << i;
  }
  ASSERT_EQ(a.log.spi.size(), b.log.spi.size()) << what;
  for (std::size_t i = 0; i < a.log.spi.size(); ++i) {
    ASSERT_EQ(a.log.spi[i].end, b.log.spi[i].end) << what << " SPI frame " << i;
    ASSERT_EQ(a.log.spi[i].mosi, b.log.spi[i].mosi) << what << " SPI frame " << i;
  }
  ASSERT_EQ(a.log.lcd.size(), b.log.lcd.size()) << what;
}

Seen seen(Simulator& sim) {
  return {sim.bus_log(), sim.panel(), sim.now(), sim.instructions(), sim.eeprom(), sim.registers()};
}

// Runs on from where the board stands until the boot's end, as boot() would.
Stop run_to_end(Simulator& sim) {
  RunUntil until;
  until.time = sim.options().time_cap;
  until.idle = true;
  until.error_code = true;
  return sim.run(until);
}

struct BootCase {
  const char* name;
  I2cFault fault;
  StopCause end;
};
const BootCase kBoots[] = {
    {"Normal", {}, StopCause::Idle},
    {"Absent", I2cFault::absent(), StopCause::ErrorCode},
    {"DataNack", I2cFault::nack(2), StopCause::ErrorCode},
};

TEST(RunControl, ABootInRandomSlicesIsTheBootInOneRun) {
  for (const BootCase& c : kBoots) {
    Simulator whole(VELMO_FIRMWARE_ELF, with_fault(c.fault));
    const BootResult result = whole.boot();
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.message;
    const Seen reference = seen(whole);

    Simulator sliced(VELMO_FIRMWARE_ELF, with_fault(c.fault));
    ASSERT_EQ(sliced.reset(), std::nullopt);
    std::mt19937_64 random(12345);
    Stop stop{};
    int slices = 0;
    do {
      RunUntil until;
      until.idle = true;
      until.error_code = true;
      // Slices of time from a tick to 20 ms, and of instructions from 1 to 5000.
      if (random() % 2 == 0) {
        until.time =
            std::min(sliced.now() + 1 + random() % (20 * kTicksPerMs), sliced.options().time_cap);
      } else {
        until.instructions = 1 + random() % 5000;
      }
      stop = sliced.run(until);
      ++slices;
    } while (stop.cause == StopCause::Time || stop.cause == StopCause::Steps);
    EXPECT_EQ(stop.cause, c.end) << c.name << ": " << stop.message;
    EXPECT_GT(slices, 50) << c.name;
    expect_same(reference, seen(sliced), c.name);
  }
}

TEST(RunControl, ARestoredSnapshotRunsOnToTheSameBoardFromEveryPoint) {
  for (const BootCase& c : kBoots) {
    const Ticks length = Simulator(VELMO_FIRMWARE_ELF, with_fault(c.fault)).boot().time;
    Simulator sim(VELMO_FIRMWARE_ELF, with_fault(c.fault));
    ASSERT_EQ(sim.reset(), std::nullopt);
    // Points early in start-up, inside the LCD's repaints and the EEPROM's transfers, and late.
    std::vector<Simulator::Snapshot> snapshots;
    for (double at : {0.0, 0.002, 0.03, 0.2, 0.5, 0.8, 0.99}) {
      RunUntil until;
      until.time = 1 + static_cast<Ticks>(at * static_cast<double>(length));
      until.idle = true;
      until.error_code = true;
      const Stop stop = sim.run(until);
      ASSERT_EQ(stop.cause, StopCause::Time) << c.name << ": " << stop.message;
      snapshots.push_back(sim.snapshot());
    }
    const Stop end = run_to_end(sim);
    EXPECT_EQ(end.cause, c.end) << c.name;
    const Seen reference = seen(sim);
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      sim.restore(snapshots[i]);
      EXPECT_EQ(run_to_end(sim).cause, c.end);
      expect_same(reference, seen(sim),
                  std::string(c.name) + " from snapshot " + std::to_string(i));
    }
  }
}

TEST(RunControl, ASnapshotOfAnEarlierBootOrOfAnotherBoardIsRefused) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  Simulator other(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.reset(), std::nullopt);
  const Simulator::Snapshot first = sim.snapshot();
  EXPECT_THROW(other.restore(first), std::invalid_argument);
  ASSERT_EQ(sim.reset(), std::nullopt);
  EXPECT_THROW(sim.restore(first), std::invalid_argument);
}

TEST(RunControl, ABreakpointStopsBeforeItsInstructionAndTheNextRunGoesOnFromIt) {
  // Given as the instruction's address, or with the Thumb bit as a function pointer has it.
  for (const std::uint32_t thumb_bit : {0u, 1u}) {
    Simulator sim(VELMO_FIRMWARE_ELF, {});
    ASSERT_EQ(sim.reset(), std::nullopt);
    const std::uint32_t main_address = sim.address_of("main") & ~1u;
    RunUntil until;
    until.breakpoints = {main_address | thumb_bit};
    until.idle = true;
    const Stop at_main = sim.run(until);
    ASSERT_EQ(at_main.cause, StopCause::Breakpoint) << at_main.message << " " << thumb_bit;
    EXPECT_EQ(at_main.pc, main_address);
    EXPECT_EQ(sim.registers().pc, main_address);
    EXPECT_GT(at_main.instructions, 10u) << "start-up ran first";
    // The same breakpoint does not hold the board where it already stands.
    const Stop next = sim.run(until);
    EXPECT_EQ(next.cause, StopCause::Idle) << next.message;
  }
}

TEST(RunControl, StepsRunExactlyTheInstructionsAsked) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.reset(), std::nullopt);
  for (std::uint64_t n : {1u, 1u, 7u, 1000u, 100000u}) {
    const std::uint64_t before = sim.instructions();
    const Stop stop = sim.step(n);
    ASSERT_EQ(stop.cause, StopCause::Steps);
    EXPECT_EQ(stop.instructions, before + n);
    EXPECT_EQ(sim.registers().pc, stop.pc);
  }
}

// A debugger steps through the clock bring-up one instruction at a time: the PLL's lock, which
// the models bring about between two steps, must end the wait as in a run, not make it look
// like a wait that nothing can end.
TEST(RunControl, SingleStepsThroughTheClockWaitsReachWhereARunDoes) {
  Simulator stepped(VELMO_FIRMWARE_ELF, {});
  ASSERT_FALSE(stepped.reset());
  constexpr std::uint64_t kSteps = 20000;  // past the PLL lock, some 0.3 ms into the boot
  for (std::uint64_t i = 0; i < kSteps; ++i) {
    const Stop stop = stepped.step();
    ASSERT_EQ(stop.cause, StopCause::Steps) << "step " << i << ": " << stop.message;
  }
  // Fast-forward skips whole passes of a wait, so the run to compare with goes without it; a
  // step of an IT block runs the whole block, so the run goes as many instructions as the steps
  // did.
  SimulatorOptions plain;
  plain.fast_forward = false;
  Simulator run(VELMO_FIRMWARE_ELF, plain);
  ASSERT_FALSE(run.reset());
  RunUntil until;
  until.instructions = stepped.instructions();
  ASSERT_EQ(run.run(until).cause, StopCause::Steps);
  EXPECT_EQ(stepped.registers().pc, run.registers().pc);
}

TEST(RunControl, AWatchpointStopsAfterTheAccessOnSramAndOnPeripheralRegisters) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.reset(), std::nullopt);
  const std::uint32_t count = sim.address_of("count");
  RunUntil until;
  until.idle = true;
  until.watchpoints = {{count, 4, Access::Write}};
  // Start-up clears it a byte at a time, then each tick adds one: a write watchpoint sees every
  // store that touches the word.
  Stop stop{};
  int hits = 0;
  do {
    stop = sim.run(until);
    ASSERT_EQ(stop.cause, StopCause::Watchpoint) << stop.message;
    ASSERT_TRUE(stop.watch.has_value());
    EXPECT_GE(stop.watch->address, count);
    EXPECT_LT(stop.watch->address, count + 4);
    EXPECT_EQ(stop.watch->access, Access::Write);
  } while (sim.read_u32("count") == 0 && ++hits < 10);
  EXPECT_EQ(sim.read_u32("count"), 1u) << "the store has been made when the run stops";
  EXPECT_GE(hits, 1) << "the clearing of the word was seen too";
  stop = sim.run(until);
  EXPECT_EQ(stop.watch->address, count);
  EXPECT_EQ(sim.read_u32("count"), 2u);
  const std::uint64_t ticks = sim.instructions();

  constexpr std::uint32_t kSspDr = 0x40040008;
  until.watchpoints = {{kSspDr, 4, Access::Write}};
  stop = sim.run(until);
  ASSERT_EQ(stop.cause, StopCause::Watchpoint) << stop.message;
  EXPECT_EQ(stop.watch->address, kSspDr);
  EXPECT_GT(stop.instructions, ticks);
  EXPECT_TRUE(sim.bus_log().spi.empty()) << "the first byte has only just been written";
}

TEST(RunControl, ADebuggerReadOfAPeripheralHasNoEffect) {
  Simulator sim(VELMO_FIRMWARE_ELF, with_fault({}));
  ASSERT_EQ(sim.reset(), std::nullopt);
  RunUntil until;
  until.time = 100 * kTicksPerMs;  // clocks up, the LCD started
  ASSERT_EQ(sim.run(until).cause, StopCause::Time);
  const std::size_t reports = sim.diagnostics().reports().size();
  // SSP0's data register pops its FIFO on a firmware read; I2C's CONCLR is write-only and its
  // read is reported: a debugger's read does neither.
  std::array<std::uint8_t, 4> before{}, after{}, conclr{};
  ASSERT_TRUE(sim.read_memory(0x40040008, before));
  ASSERT_TRUE(sim.read_memory(0x40040008, after));
  EXPECT_EQ(before, after);
  ASSERT_TRUE(sim.read_memory(0x40000018, conclr));
  EXPECT_EQ(sim.diagnostics().reports().size(), reports);
  std::array<std::uint8_t, 4> systick_csr{};
  ASSERT_TRUE(sim.read_memory(0xE000E010, systick_csr));
  EXPECT_EQ(systick_csr[0] & 3u, 3u) << "SysTick enabled with its interrupt";
  std::array<std::uint8_t, 4> nothing{};
  EXPECT_FALSE(sim.read_memory(0x60000000, nothing));
  // And the boot goes on as if nobody had looked.
  Simulator untouched(VELMO_FIRMWARE_ELF, with_fault({}));
  untouched.boot();
  run_to_end(sim);
  expect_same(seen(untouched), seen(sim), "after the debugger's reads");
}

// A debugger halves the core clock while the firmware idles (a loop that touches no device):
// the next run's cycles take twice the time from its first instruction on.
TEST(RunControl, ACoreClockWrittenByADebuggerTimesTheNextRun) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.boot().cause, StopCause::Idle);
  const auto ticks_per_cycle = [&sim](std::uint64_t steps) {
    const Ticks t0 = sim.now();
    const std::uint64_t c0 = machine_of(sim).cycles();
    EXPECT_EQ(sim.step(steps).cause, StopCause::Steps);
    return static_cast<double>(sim.now() - t0) / static_cast<double>(machine_of(sim).cycles() - c0);
  };
  EXPECT_EQ(ticks_per_cycle(500), 1.0);  // 72 MHz
  const std::uint8_t divide_by_two[] = {2, 0, 0, 0};
  ASSERT_TRUE(sim.write_memory(SystemControl::kBase + SystemControl::SYSAHBCLKDIV, divide_by_two));
  EXPECT_EQ(ticks_per_cycle(500), 2.0);  // 36 MHz
}

TEST(RunControl, AHaltFromAnotherThreadStopsARunThatWouldNotEnd) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.reset(), std::nullopt);
  std::atomic<bool> started{false};
  std::thread halter([&] {
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sim.request_halt();
  });
  started = true;
  RunUntil forever;  // no time, no idle stop: the idle loop runs on with SysTick
  const Stop stop = sim.run(forever);
  halter.join();
  EXPECT_EQ(stop.cause, StopCause::Halted);
  EXPECT_GT(stop.time, 0u);
}

}  // namespace
}  // namespace velmo::sim
