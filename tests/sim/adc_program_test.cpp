// The ADC test program (adc-image/program.S) on the board, strict: it converts AD0 and AD1 with
// software starts at CLKDIV 2 on the 12 MHz RC oscillator, the voltages given through the door.
// Each result is floor(V / 3.3 V × 1024), and each conversion takes 11 clocks of the 4 MHz ADC
// clock, 33 core cycles, from the AD0CR write to DONE (UM10375 §20.2, Table 305); the program's
// own SysTick count from just before the write to just after it saw DONE agrees.
#include <gtest/gtest.h>

#include <vector>

#include "models/adc.h"
#include "simulator/history.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

constexpr Ticks kCoreCycle = 6;  // 12 MHz
constexpr Ticks kConversion = 11 * 3 * kCoreCycle;
// The poll loop (load, compare, branch) and the SysTick loads around it: at most this many
// cycles beyond the conversion from one SysTick read to the other.
constexpr std::uint32_t kPollSlack = 16;

struct Result {
  std::uint32_t code;
  std::uint32_t systick_before;
  std::uint32_t systick_after;
};

std::vector<Result> results(const Simulator& sim) {
  const std::vector<std::uint8_t> bytes = sim.memory("results");
  std::vector<Result> out;
  auto word = [&](std::size_t i) {
    return bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
           static_cast<std::uint32_t>(bytes[i + 3]) << 24;
  };
  for (std::size_t i = 0; i + 12 <= bytes.size(); i += 12) {
    out.push_back({word(i), word(i + 4), word(i + 8)});
  }
  return out;
}

class AdcProgram : public ::testing::Test {
 protected:
  static SimulatorOptions strict() {
    SimulatorOptions options;
    options.strict = true;
    return options;
  }
  Simulator sim{VELMO_ADC_ELF, strict()};
};

TEST_F(AdcProgram, ReadsTwoGivenVoltagesInElevenAdcClocksEach) {
  struct Case {
    std::uint32_t ad0;
    std::uint32_t ad1;
  };
  for (const Case c : {Case{1'650'000, 2'000'000}, Case{0, 3'300'000}, Case{3'222, 3'223}}) {
    ASSERT_EQ(sim.set_analog_input(0, AnalogInput::constant(c.ad0)), std::nullopt);
    ASSERT_EQ(sim.set_analog_input(1, AnalogInput::constant(c.ad1)), std::nullopt);
    const BootResult boot = sim.boot();
    ASSERT_EQ(boot.cause, StopCause::Idle) << boot.message;
    EXPECT_TRUE(sim.diagnostics().reports().empty()) << sim.diagnostics().reports()[0].message;

    const std::vector<Result> read = results(sim);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].code, Adc::code_of(c.ad0));
    EXPECT_EQ(read[1].code, Adc::code_of(c.ad1));

    const auto& log = sim.bus_log().records.at("adc").entries;
    ASSERT_EQ(log.size(), 2u);
    for (unsigned channel = 0; channel < 2; ++channel) {
      const LogRecord& conversion = log[channel];
      EXPECT_EQ(conversion.fields[0], channel | 10u << 8);
      EXPECT_EQ(conversion.fields[3], kConversion) << "11 ADC clocks of 3 core cycles";
      const std::uint32_t cycles = read[channel].systick_before - read[channel].systick_after;
      EXPECT_GE(cycles, kConversion / kCoreCycle) << channel;
      EXPECT_LE(cycles, kConversion / kCoreCycle + kPollSlack) << channel;
    }
  }
}

TEST_F(AdcProgram, AWaveformIsSampledAtEachConversionsStart) {
  // 0 V at the reset rising by 1 V a millisecond: the program samples AD0 early in the boot
  // and AD1 after it, each at the time its conversion starts.
  ASSERT_EQ(sim.set_analog_input(0, *AnalogInput::waveform({{0, 0}, {kTicksPerMs, 1'000'000}})),
            std::nullopt);
  ASSERT_EQ(sim.set_analog_input(1, *AnalogInput::waveform({{0, 0}, {kTicksPerMs, 1'000'000}})),
            std::nullopt);
  const BootResult boot = sim.boot();
  ASSERT_EQ(boot.cause, StopCause::Idle) << boot.message;
  const auto& log = sim.bus_log().records.at("adc").entries;
  ASSERT_EQ(log.size(), 2u);
  for (unsigned channel = 0; channel < 2; ++channel) {
    const Ticks start = log[channel].time - kConversion;
    const std::uint32_t microvolts = sim.analog_input(channel).microvolts_at(start);
    EXPECT_EQ(log[channel].fields[2], microvolts);
    EXPECT_EQ(results(sim)[channel].code, Adc::code_of(microvolts));
  }
  EXPECT_GT(log[1].fields[2], log[0].fields[2]) << "the voltage rose between the two";
}

// A poll of a clear DONE reads without side effect, so the run loop skips the wait; what the
// program sees and when is the same as instruction by instruction.
TEST_F(AdcProgram, SkippingThePollGivesWhatEveryInstructionGives) {
  SimulatorOptions slow = strict();
  slow.fast_forward = false;
  Simulator every(VELMO_ADC_ELF, slow);
  for (Simulator* board : {&sim, &every}) {
    ASSERT_EQ(board->set_analog_input(0, AnalogInput::constant(1'234'567)), std::nullopt);
    ASSERT_EQ(board->set_analog_input(1, AnalogInput::constant(2'345'678)), std::nullopt);
    ASSERT_EQ(board->boot().cause, StopCause::Idle);
  }
  EXPECT_EQ(sim.memory("results"), every.memory("results"));
  EXPECT_EQ(sim.now(), every.now());
  EXPECT_EQ(sim.instructions(), every.instructions());
  EXPECT_LT(sim.engine_traffic().instructions, every.engine_traffic().instructions)
      << "the polls were skipped";
}

// Through the history: the voltages given at instruction 10, before the first conversion, and
// a seek back (before them, and into each conversion) and forward again gives the same results.
TEST_F(AdcProgram, ASeekBackAndForwardConvertsAlike) {
  ASSERT_EQ(sim.reset(), std::nullopt);
  History history(sim, {.interval = 5, .memory_cap = 1u << 20});
  (void)history.step(10);
  ASSERT_EQ(history.set_analog_input(0, AnalogInput::constant(1'000'000)), std::nullopt);
  ASSERT_EQ(history.set_analog_input(1, AnalogInput::constant(3'000'000)), std::nullopt);
  RunUntil idle;
  idle.idle = true;
  ASSERT_EQ(history.run(idle).cause, StopCause::Idle);
  const std::vector<std::uint8_t> done = sim.memory("results");
  ASSERT_EQ(results(sim)[1].code, Adc::code_of(3'000'000));
  const std::uint64_t end = sim.instructions();
  for (std::uint64_t target = 5; target < end; target += 3) {
    ASSERT_TRUE(history.seek(target)) << target;
    if (target < 10) {
      EXPECT_EQ(sim.analog_input(1).microvolts_at(sim.now()), 0u) << target;
    }
    ASSERT_TRUE(history.seek(end)) << target;
    EXPECT_EQ(sim.memory("results"), done) << "back to " << target;
    EXPECT_EQ(sim.bus_log().records.at("adc").entries.size(), 2u) << "back to " << target;
  }
}

}  // namespace
}  // namespace velmo::sim
