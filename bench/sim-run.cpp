/*
 * Runs a firmware image on fresh simulators and reads the figures off them from outside. A boot
 * fills SRAM with a known byte, seeds the EEPROM, times the run, then scans SRAM for the deepest
 * overwritten byte. The START limit instead holds SDA low and takes the simulated time between two
 * watched register writes. No simulator outlives its round, so rounds cannot affect one another.
 */
#include "sim-run.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace velmo::bench {
namespace {

using velmo::sim::Simulator;
using velmo::sim::SimulatorOptions;

constexpr std::array<std::uint8_t, 2> kFillPatterns = {0xA5, 0x5A};

std::uint32_t high_water(Simulator& sim, std::uint8_t pattern) {
  const std::span<const std::uint8_t> sram = sim.sram();
  const std::uint32_t bottom = sim.address_of("_ebss") - velmo::sim::kSramBase;
  std::uint32_t lowest = static_cast<std::uint32_t>(sram.size());
  // The stack grows down from the top of SRAM, so the first changed byte above .bss is its
  // deepest. With 8192 bytes and a first change at offset 8000 the mark is 192; with no change it
  // is 0.
  for (std::uint32_t a = bottom; a < sram.size(); ++a) {
    if (sram[a] != pattern) {
      lowest = a;
      break;
    }
  }
  return static_cast<std::uint32_t>(sram.size()) - lowest;
}

// The I2C controller's control set and clear registers and their START bit.
constexpr std::uint32_t kI2cConset = 0x40000000;
constexpr std::uint32_t kI2cConclr = 0x40000018;
constexpr std::uint32_t kSta = 0x20;

}  // namespace

double SimRun::start_limit_ms() const {
  SimulatorOptions options;
  options.eeprom_fault = velmo::sim::I2cFault::sda_low();
  Simulator sim(image_, options);
  if (sim.reset()) return 0;
  const auto sta = [&sim] {
    std::uint8_t conset = 0;  // the register's low byte holds STA
    return sim.read_memory(kI2cConset, std::span(&conset, 1)) && (conset & kSta) != 0;
  };
  velmo::sim::RunUntil until;
  until.time = 10 * velmo::sim::kTicksPerSecond;  // the first START comes well before
  until.watchpoints = {{kI2cConset, 4, velmo::sim::Access::Write}};
  // Other writes to this register, such as the one setting I2EN, also stop the run, so it resumes
  // until STA reads back set.
  velmo::sim::Stop stop = sim.run(until);
  while (stop.cause == velmo::sim::StopCause::Watchpoint && !sta()) stop = sim.run(until);
  if (stop.cause != velmo::sim::StopCause::Watchpoint) return 0;
  const velmo::sim::Ticks set = stop.time;
  until.watchpoints = {{kI2cConclr, 4, velmo::sim::Access::Write}};
  do {
    stop = sim.run(until);
  } while (stop.cause == velmo::sim::StopCause::Watchpoint && sta());
  if (stop.cause != velmo::sim::StopCause::Watchpoint) return 0;
  return velmo::sim::to_ms(stop.time - set);
}

MeasuredBoot SimRun::boot(velmo::sim::I2cFault fault, std::uint8_t stored, int rounds) const {
  MeasuredBoot out{};
  // At least two rounds, so that both patterns get used even when the caller asks for one.
  for (int round = 0; round < std::max(rounds, 2); ++round) {
    const std::uint8_t pattern =
        kFillPatterns[static_cast<std::size_t>(round) % kFillPatterns.size()];
    SimulatorOptions options;
    options.eeprom_fault = fault;
    options.sram_fill = pattern;
    Simulator sim(image_, options);
    (void)sim.write_eeprom(0, std::array<std::uint8_t, 1>{stored});
    const auto start = std::chrono::steady_clock::now();
    const velmo::sim::BootResult r = sim.boot();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The fastest wall time is kept, whereas the simulated figures below come from the last round.
    if (round == 0 || wall < out.wall_seconds) out.wall_seconds = wall;
    out.end = r.cause;
    out.message = r.message;
    out.simulated_ms = velmo::sim::to_ms(r.time);
    out.count = sim.eeprom()[0];
    out.led_unit_ms = r.led_code ? velmo::sim::to_ms(r.led_code->unit) : 0;
    out.stack_high_water = std::max(out.stack_high_water, high_water(sim, pattern));
  }
  return out;
}

}  // namespace velmo::bench
