// The ADC model on its own: conversion timing against the ADC clock, the result registers'
// flags, burst mode, the interrupt, what it reports, and the inputs' waveforms.
#include "models/adc.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace velmo::sim {
namespace {

// Runs the ADC model against a real scheduler, with the board's part played by fixture members:
// the PCLK length, the power state, the pin settings and the interrupt lines. A test sets these,
// writes AD0CR to start a conversion, advances the scheduler and looks at the registers. Looking
// is done with peek, which leaves the flags alone; read is used where DONE is meant to be cleared,
// since a DONE left set turns into OVERRUN at the next result. The last tests check AnalogInput
// without the ADC.
constexpr Ticks k72MHz = 1;  // ticks per PCLK cycle
constexpr Ticks k12MHz = 6;
constexpr std::uint32_t kResultMask = 0x3FFu << 6;

struct RecordedLines final : InterruptLines {
  void set_request(unsigned irq, bool asserted) override { level[irq] = asserted; }
  std::map<unsigned, bool> level;
};

class AdcTest : public ::testing::Test {
 protected:
  AdcTest() {
    // The callbacks look at the members when the model calls them, so a test can change pclk,
    // powered or pins after construction.
    adc.pclk_ticks = [this] { return pclk; };
    adc.powered = [this] { return powered; };
    adc.pin_config = [this](PinCode pin) -> std::optional<std::uint32_t> {
      const auto found = pins.find(pin);
      // A pin that is not in the map has no known setting. Tests that leave pins empty therefore
      // get no pin report, and can expect the diagnostics to be empty.
      if (found == pins.end()) return std::nullopt;
      return found->second;
    };
    adc.interrupt = InterruptLine(lines, 49);
  }

  // A software start of `channel` at CLKDIV `clkdiv`.
  void start(unsigned channel, std::uint32_t clkdiv = 15) {
    // The default CLKDIV of 15 divides 72 MHz by 16 to 4.5 MHz, the fastest clock that is not
    // reported. A conversion then takes 11 × 16 = 176 ticks, the figure used throughout these
    // tests.
    adc.write(Adc::AD0CR, 1u << channel | clkdiv << 8 | Adc::kStartNow << 24);
  }
  // Only for offsets that hold a register: peek gives nullopt for the others, which must not be
  // dereferenced.
  std::uint32_t peek(std::uint32_t offset) const { return *adc.peek(offset); }
  std::uint32_t result(unsigned channel) const {
    return (peek(Adc::AD0DR0 + 4 * channel) & kResultMask) >> 6;
  }
  bool reported(Severity severity, const std::string& text) const {
    for (const Report& r : diagnostics.reports()) {
      if (r.severity == severity && r.message.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Looking up a line never set adds it as false, which is why this method is not const.
  bool interrupting() { return lines.level[49]; }
  void run_for(Ticks ticks) { scheduler.advance_to(scheduler.now() + ticks); }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  RecordedLines lines;
  Ticks pclk = k72MHz;
  bool powered = true;
  std::map<PinCode, std::uint32_t> pins;
  // Declared last because it is built from the scheduler, diagnostics and log, and its callbacks
  // use the members above.
  Adc adc{scheduler, diagnostics, log};
};

TEST_F(AdcTest, RegistersResetToTheManualsValues) {
  // UM10375 Table 304.
  EXPECT_EQ(adc.peek(Adc::AD0CR), 0u);
  EXPECT_EQ(adc.peek(Adc::AD0INTEN), 0x100u);
  EXPECT_EQ(adc.peek(Adc::AD0STAT), 0u);
  // 0x008 and 0x034 are offsets without a register: peek gives nothing and a write is refused.
  EXPECT_EQ(adc.peek(0x008), std::nullopt);
  EXPECT_EQ(adc.peek(0x034), std::nullopt);
  EXPECT_FALSE(adc.write(0x034, 0));
}

// 11 ADC clocks, the ADC clock being PCLK / (CLKDIV + 1).
TEST_F(AdcTest, ASoftwareConversionTakesElevenAdcClocks) {
  struct Case {
    Ticks pclk;
    std::uint32_t clkdiv;
    Ticks ticks;
  };
  for (const Case c : {Case{k72MHz, 15, 11 * 16}, Case{k72MHz, 17, 11 * 18},
                       Case{k12MHz, 2, 11 * 18}, Case{k12MHz, 255, 11 * 6 * 256}}) {
    pclk = c.pclk;
    adc.set_input(3, AnalogInput::constant(1'650'000));
    start(3, c.clkdiv);
    run_for(c.ticks - 1);
    // The DONE of the round before is already gone from AD0GDR, because start() writes AD0CR. The
    // channel's own register keeps its flag until the read that ends each round.
    EXPECT_EQ(peek(Adc::AD0GDR) & Adc::DONE, 0u) << c.clkdiv;
    run_for(1);
    EXPECT_EQ(peek(Adc::AD0GDR), Adc::DONE | 3u << 24 | 512u << 6) << c.clkdiv;
    EXPECT_EQ(peek(Adc::AD0DR0 + 12), Adc::DONE | 512u << 6) << c.clkdiv;
    (void)adc.read(Adc::AD0DR0 + 12);
  }
  EXPECT_TRUE(diagnostics.reports().empty());
}

TEST_F(AdcTest, TheResultIsTheFlooredFractionOfVddaClamped) {
  struct Case {
    std::uint32_t microvolts;
    std::uint32_t code;
  };
  // The pairs sit on either side of a step: 3,222 µV × 1024 / 3.3 V is 0.9998 and gives 0, while
  // 3,223 µV gives 1.0001 and so 1. 3.6 V would work out at 1117 and is clamped.
  for (const Case c :
       {Case{0, 0}, Case{3'222, 0}, Case{3'223, 1}, Case{1'650'000, 512}, Case{3'296'777, 1022},
        Case{3'296'778, 1023}, Case{3'300'000, 1023}, Case{3'600'000, 1023}}) {
    EXPECT_EQ(Adc::code_of(c.microvolts), c.code) << c.microvolts;
  }
}

TEST_F(AdcTest, ReadingAResultRegisterClearsOnlyItsOwnDone) {
  start(1);
  run_for(176);
  EXPECT_EQ(peek(Adc::AD0STAT), 0x2u | Adc::ADINT);
  EXPECT_TRUE(adc.read_has_side_effect(Adc::AD0GDR));
  EXPECT_NE(*adc.read(Adc::AD0GDR) & Adc::DONE, 0u);
  EXPECT_EQ(peek(Adc::AD0GDR) & Adc::DONE, 0u);
  EXPECT_FALSE(adc.read_has_side_effect(Adc::AD0GDR)) << "a poll of a clear DONE changes nothing";
  EXPECT_EQ(peek(Adc::AD0STAT), 0x2u) << "AD0DR1 keeps its DONE; ADINT follows AD0GDR's";
  EXPECT_NE(*adc.read(Adc::AD0DR0 + 4) & Adc::DONE, 0u);
  EXPECT_EQ(peek(Adc::AD0STAT), 0u);
  // Writing AD0CR clears AD0GDR's DONE (Table 306).
  start(1);
  run_for(176);
  // CLKDIV 15 and SEL bit 1 with START 0: the write clears the flag without starting anything.
  adc.write(Adc::AD0CR, 0x0F02);
  EXPECT_EQ(peek(Adc::AD0GDR) & Adc::DONE, 0u);
  EXPECT_NE(peek(Adc::AD0DR0 + 4) & Adc::DONE, 0u);
}

TEST_F(AdcTest, TheInterruptFollowsTheDoneFlagsThatAd0intenEnables) {
  start(2);
  run_for(176);
  EXPECT_TRUE(interrupting()) << "ADGINTEN is set at reset";
  (void)adc.read(Adc::AD0GDR);
  EXPECT_FALSE(interrupting());

  // Enables channel 2 alone. This also drops ADGINTEN (0x100), so AD0GDR's DONE no longer requests
  // the interrupt.
  adc.write(Adc::AD0INTEN, 1u << 2);
  start(2);
  run_for(176);
  EXPECT_TRUE(interrupting());
  (void)adc.read(Adc::AD0GDR);
  EXPECT_TRUE(interrupting()) << "channel 2's DONE still enabled";
  (void)adc.read(Adc::AD0DR0 + 8);
  EXPECT_FALSE(interrupting());

  adc.write(Adc::AD0INTEN, 1u << 5);
  start(2);
  run_for(176);
  EXPECT_FALSE(interrupting()) << "channel 2 is not enabled";
}

TEST_F(AdcTest, BurstScansTheSelectedChannelsAndFlagsOverruns) {
  adc.set_input(0, AnalogInput::constant(1'000'000));
  adc.set_input(2, AnalogInput::constant(2'000'000));
  // SEL 0x05 selects channels 0 and 2, so results arrive at 176 ticks (0), 352 (2) and 528 (0
  // again).
  adc.write(Adc::AD0CR, 0x05 | 15u << 8 | Adc::BURST);
  run_for(176);
  EXPECT_EQ(peek(Adc::AD0GDR) & ~kResultMask, Adc::DONE | 0u << 24);
  run_for(176);
  // Channel 0's result was never read from AD0GDR, so channel 2's overwrites it and sets OVERRUN
  // there. AD0DR0 has taken just one result and stays without it.
  EXPECT_EQ(peek(Adc::AD0GDR), Adc::DONE | Adc::OVERRUN | 2u << 24 | Adc::code_of(2'000'000) << 6);
  EXPECT_EQ(peek(Adc::AD0DR0) & (Adc::DONE | Adc::OVERRUN), Adc::DONE) << "read by nobody once";
  run_for(176);
  EXPECT_EQ(peek(Adc::AD0DR0) & (Adc::DONE | Adc::OVERRUN), Adc::DONE | Adc::OVERRUN);
  // DONE for channels 0 and 2 in bits 0 and 2, and channel 0's OVERRUN in bit 8.
  EXPECT_EQ(peek(Adc::AD0STAT) & 0xFFFFu, 0x0105u);
  EXPECT_EQ(result(0), Adc::code_of(1'000'000));
  (void)adc.read(Adc::AD0DR0);
  EXPECT_EQ(peek(Adc::AD0DR0) & (Adc::DONE | Adc::OVERRUN), 0u);

  // Clearing BURST lets the conversion under way (channel 2) finish, and no other starts.
  run_for(100);
  // This lands 100 ticks into a conversion of 176, leaving 76. The write itself clears AD0GDR's
  // DONE, so the flag seen next can only come from the conversion that finishes.
  adc.write(Adc::AD0CR, 0x05 | 15u << 8);
  run_for(76);
  EXPECT_EQ((peek(Adc::AD0GDR) >> 24) & 7u, 2u);
  EXPECT_NE(peek(Adc::AD0GDR) & Adc::DONE, 0u);
  (void)adc.read(Adc::AD0GDR);
  run_for(10 * 176);
  EXPECT_EQ(peek(Adc::AD0GDR) & Adc::DONE, 0u);
  EXPECT_EQ(scheduler.next_event_time(), std::nullopt);
}

TEST_F(AdcTest, BurstClksGivesFewerClocksAndBits) {
  struct Case {
    std::uint32_t clks;
    Ticks ticks;
    std::uint32_t code;  // of 3.0 V: 930 = 0b1110100010 in 10 bits
  };
  // Each step of CLKS takes away one clock and one low bit, which reads as 0. CLKS 3 clears three
  // bits, 930 to 928, and CLKS 7 clears seven, 930 to 896. CLKS 1 leaves 930 as it is, since its
  // lowest bit is 0 already.
  for (const Case c :
       {Case{0, 11 * 16, 930}, Case{1, 10 * 16, 930}, Case{3, 8 * 16, 928}, Case{7, 4 * 16, 896}}) {
    adc.set_input(4, AnalogInput::constant(3'000'000));
    adc.write(Adc::AD0CR, 0x10 | 15u << 8 | Adc::BURST | c.clks << 17);
    run_for(c.ticks - 1);
    EXPECT_EQ(peek(Adc::AD0GDR) & Adc::DONE, 0u) << c.clks;
    run_for(1);
    EXPECT_EQ(result(4), c.code) << c.clks;
    // Stops the burst, lets the conversion under way run out and resets the registers, so that no
    // event or flag reaches the next case.
    adc.write(Adc::AD0CR, 0);
    run_for(c.ticks);
    adc.reset();
  }
}

TEST_F(AdcTest, AnAdcClockAboveFourAndAHalfMegahertzIsReportedWithItsFigure) {
  struct Case {
    Ticks pclk;
    std::uint32_t clkdiv;
    const char* figure;  // empty: within the limit
  };
  // The clock is PCLK / (CLKDIV + 1): 72 / 15 is 4.8 MHz and reported, while 72 / 16 is exactly
  // 4.5 MHz and allowed.
  for (const Case c :
       {Case{k72MHz, 0, "ADC clock 72 MHz"}, Case{k72MHz, 14, "ADC clock 4.8 MHz"},
        Case{k72MHz, 15, ""}, Case{k12MHz, 1, "ADC clock 6 MHz"}, Case{k12MHz, 2, ""}}) {
    diagnostics.clear();
    pclk = c.pclk;
    start(0, c.clkdiv);
    const std::string figure = c.figure;
    if (figure.empty()) {
      EXPECT_TRUE(diagnostics.reports().empty()) << c.clkdiv;
    } else {
      EXPECT_TRUE(reported(Severity::Violation, figure)) << c.clkdiv;
      EXPECT_TRUE(reported(Severity::Violation, "above the 4.5 MHz")) << c.clkdiv;
    }
    // As long as the slowest conversion there is at 12 MHz (CLKDIV 255), so it covers every case.
    run_for(11 * 256 * 6);
    EXPECT_NE(peek(Adc::AD0DR0) & Adc::DONE, 0u) << "converted all the same";
    (void)adc.read(Adc::AD0DR0);
  }
}

TEST_F(AdcTest, PoweredDownItReportsTheStartAndConvertsNothing) {
  powered = false;
  start(0);
  EXPECT_TRUE(reported(Severity::Violation, "powered down (PDRUNCFG ADC_PD"));
  EXPECT_EQ(scheduler.next_event_time(), std::nullopt);
  run_for(1000);
  EXPECT_EQ(peek(Adc::AD0STAT), 0u);
  EXPECT_EQ(peek(Adc::AD0GDR), 0u);
}

TEST_F(AdcTest, APinNotGivenToTheAdcInAnalogModeIsReported) {
  struct Case {
    unsigned channel;
    std::uint32_t iocon;
    const char* report;  // empty: none
  };
  // The low three bits are FUNC, and a set bit 7 means digital mode. The FUNC that selects the ADC
  // differs by pin: 0x02 is right for AD0 but wrong for AD5, which needs 0x01.
  for (const Case c :
       {Case{0, 0xD0, "AD0 converted with PIO0_11 not given to the ADC (IOCON FUNC 0"},
        Case{0, 0xD2, "AD0 converted with PIO0_11 in digital mode"}, Case{0, 0x02, ""},
        Case{5, 0x02, "AD5 converted with PIO1_4 not given"}, Case{5, 0x01, ""},
        Case{7, 0x81, "AD7 converted with PIO1_11 in digital"}}) {
    diagnostics.clear();
    pins[Adc::kPins[c.channel].pin] = c.iocon;
    adc.set_input(c.channel, AnalogInput::constant(3'300'000));
    start(c.channel);
    run_for(176);
    const std::string text = c.report;
    if (text.empty()) {
      EXPECT_TRUE(diagnostics.reports().empty()) << c.channel << " " << c.iocon;
    } else {
      EXPECT_TRUE(reported(Severity::Violation, text)) << text;
    }
    EXPECT_EQ(result(c.channel), 1023u) << "the voltage is converted all the same";
    (void)adc.read(Adc::AD0DR0 + 4 * c.channel);
  }
}

TEST_F(AdcTest, ASoftwareStartNeedsExactlyOneChannel) {
  adc.write(Adc::AD0CR, 15u << 8 | Adc::kStartNow << 24);
  EXPECT_TRUE(reported(Severity::Violation, "no channel selected"));
  EXPECT_EQ(scheduler.next_event_time(), std::nullopt);

  adc.set_input(1, AnalogInput::constant(3'300'000));
  adc.write(Adc::AD0CR, 0x06 | 15u << 8 | Adc::kStartNow << 24);
  EXPECT_TRUE(reported(Severity::Violation, "SEL 0x06"));
  run_for(176);
  EXPECT_EQ((peek(Adc::AD0GDR) >> 24) & 7u, 1u) << "the lowest selected";
  EXPECT_EQ(result(1), 1023u);
}

TEST_F(AdcTest, StartsOtherThanNowAreReportedAndStartNothing) {
  struct Case {
    std::uint32_t control;
    Severity severity;
    const char* text;
  };
  // START sits in bits 26:24. In the last case BURST and START now come together, and neither the
  // burst nor the single conversion begins.
  for (const Case c :
       {Case{0x01 | 2u << 24, Severity::Unimplemented, "START 2 (on an edge on PIO0_2)"},
        Case{0x01 | 4u << 24, Severity::Unimplemented, "START 4 (on CT32B0_MAT0)"},
        Case{0x01 | 7u << 24, Severity::Unimplemented, "START 7 (on CT16B0_MAT1)"},
        Case{0x01 | Adc::BURST | 1u << 24, Severity::Violation, "with BURST set"}}) {
    adc.write(Adc::AD0CR, c.control | 15u << 8);
    EXPECT_TRUE(reported(c.severity, c.text)) << c.text;
    EXPECT_EQ(scheduler.next_event_time(), std::nullopt) << c.text;
  }
}

TEST_F(AdcTest, ARestartAbandonsTheConversionUnderWay) {
  adc.set_input(0, AnalogInput::constant(1'000'000));
  adc.set_input(1, AnalogInput::constant(2'000'000));
  start(0);
  run_for(100);
  start(1);
  // Now 275 ticks after the first start, well past the 176 at which channel 0 would have finished.
  // An empty AD0STAT shows that its event was dropped and that channel 1 counts from its own
  // start.
  run_for(175);
  EXPECT_EQ(peek(Adc::AD0STAT), 0u);
  run_for(1);
  EXPECT_EQ(peek(Adc::AD0STAT) & 0xFFu, 0x02u);
}

TEST_F(AdcTest, TheInputIsSampledWhenTheConversionStarts) {
  // 0 V at 1000 ticks rising to 3.3 V at 2000: 1.65 V at 1500.
  adc.set_input(6, *AnalogInput::waveform({{1000, 0}, {2000, 3'300'000}}));
  run_for(1500);
  start(6);
  run_for(176);
  // Sampling at the end, tick 1676, would have found about 2.23 V and given 692.
  EXPECT_EQ(result(6), 512u);
  ASSERT_EQ(log.records.count("adc"), 1u);
  const LogRecord& entry = log.records.at("adc").entries.back();
  // The record carries the time of the end, 1500 + 176.
  EXPECT_EQ(entry.time, 1676u);
  EXPECT_EQ(entry.fields[3], 176u) << "the conversion's length";
  EXPECT_EQ(log.records.at("adc").format->trace(entry), "AD6 result 512 from 1.650 V");
}

TEST_F(AdcTest, AChipResetClearsTheRegistersAndKeepsTheInputs) {
  adc.set_input(2, AnalogInput::constant(2'500'000));
  adc.write(Adc::AD0INTEN, 0x04);
  start(2);
  run_for(176);
  EXPECT_TRUE(interrupting());
  // Leaves a conversion under way, so that the reset has a pending event to cancel as well as
  // flags to clear.
  start(2);
  adc.reset();
  EXPECT_FALSE(interrupting());
  EXPECT_EQ(scheduler.next_event_time(), std::nullopt);
  EXPECT_EQ(peek(Adc::AD0INTEN), 0x100u);
  EXPECT_EQ(peek(Adc::AD0DR0 + 8), 0u);
  EXPECT_EQ(adc.input(2).microvolts_at(0), 2'500'000u);
  // Channels run from 0 to 7, and setting an input beyond them is refused.
  EXPECT_FALSE(adc.set_input(8, AnalogInput{}));
}

TEST(AnalogInputTest, AWaveformIsLinearBetweenItsPointsAndHeldOutside) {
  const AnalogInput input = *AnalogInput::waveform({{100, 1'000'000}, {200, 3'000'000}, {300, 0}});
  struct Case {
    Ticks at;
    std::uint32_t microvolts;
  };
  // The first slope is 20,000 µV a tick, so tick 199 gives 1,000,000 + 99 × 20,000 = 2,980,000.
  // The second falls by 30,000 a tick, so tick 275 gives 750,000.
  for (const Case c :
       {Case{0, 1'000'000}, Case{100, 1'000'000}, Case{150, 2'000'000}, Case{199, 2'980'000},
        Case{200, 3'000'000}, Case{275, 750'000}, Case{300, 0}, Case{1'000'000, 0}}) {
    EXPECT_EQ(input.microvolts_at(c.at), c.microvolts) << c.at;
  }
  EXPECT_EQ(AnalogInput{}.microvolts_at(12345), 0u);
  EXPECT_EQ(AnalogInput::constant(1'234'567).microvolts_at(99), 1'234'567u);
}

TEST(AnalogInputTest, PointsThatMakeNoInputAreRefusedWithTheReason) {
  struct Case {
    std::vector<AnalogPoint> points;
    const char* reason;
  };
  for (const Case& c :
       {Case{{}, "at least one voltage"},
        Case{{{0, 3'600'001}}, "3.600 V is above the input range"},
        Case{{{10, 0}, {10, 1}}, "must rise"}, Case{{{10, 0}, {5, 1}}, "must rise"}}) {
    // invalid() gives the reason and waveform() gives no input for the same points; the two must
    // agree.
    const std::optional<std::string> why = AnalogInput::invalid(c.points);
    ASSERT_TRUE(why) << c.reason;
    EXPECT_NE(why->find(c.reason), std::string::npos) << *why;
    EXPECT_FALSE(AnalogInput::waveform(c.points));
  }
  // Rounding to the millivolt carries into the volts: 1,999.6 mV becomes 2.000 V.
  EXPECT_EQ(volts_text(1'999'600), "2.000 V");
}

}  // namespace
}  // namespace velmo::sim
