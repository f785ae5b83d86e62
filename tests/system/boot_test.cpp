// The firmware image booted on the simulated board, one row of the boot table at a time, checked
// as a person with the board, a logic analyser and a scope would check it: what the screen says,
// what the EEPROM holds and the LED blinks; the I2C frames; the LCD's byte stream and its pins;
// the waits on the bus and the LED's rhythm; how deep the stack went.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <iostream>
#include <string>

#include "board/wiring.h"
#include "simulator/internals-for-tests.h"
#include "support/bus-view.h"
#include "support/system-boot.h"

namespace velmo::sim::systest {
namespace {

// The LCD controller's start-up commands, in the order they must reach it.
constexpr std::uint8_t kStartupCommands[] = {0xE2, 0xA3, 0xAF, 0xA0, 0xC8, 0x22, 0x81, 0x2F,
                                             0x2F, 0x40, 0xB0, 0x10, 0x00, 0xAF, 0xA4};
constexpr std::size_t kStartup = std::size(kStartupCommands);
// A repaint: per page 3 address commands and 128 data bytes, then the cursor bar's two columns
// with 3 commands each.
constexpr std::size_t kPageTransfers = 3 + 128;
constexpr std::size_t kRepaint = 8 * kPageTransfers + 2 * (3 + 1);
static_assert(kRepaint == 1056);
constexpr Ticks kBitAt100kHz = 720;

class BootScenario : public ::testing::TestWithParam<Scenario> {
 protected:
  const Scenario& scenario() const { return GetParam(); }
  const Booted& boot() const { return booted(scenario()); }
  const BusLog& log() const { return boot().sim->bus_log(); }
  bool counts() const { return scenario().stored_after.has_value(); }
  // The text the firmware prints on a successful boot.
  std::string printed() const {
    return "Reboot Count: " + std::to_string(*scenario().stored_after) + "\n";
  }
  std::size_t repaints() const { return counts() ? 1 + printed().size() : 1; }
  // The LED's changes from the moment the firmware drives it low: a reset leaves the pin an input
  // that reads high until then.
  std::vector<PinChange> led() const {
    std::vector<PinChange> changes = pin_history(log(), kPinLed);
    const auto off =
        std::find_if(changes.begin(), changes.end(), [](const PinChange& c) { return !c.level; });
    return {off, changes.end()};
  }
};

TEST_P(BootScenario, ScreenEepromAndLedShowTheOutcome) {
  const Scenario& s = scenario();
  for (const BootResult& r : boot().results) {
    ASSERT_EQ(r.cause, s.led_code ? StopCause::ErrorCode : StopCause::Idle) << r.message;
  }

  // The screen as text: each cell one of the font's glyphs, so nothing else is lit.
  const ScreenText screen = screen_of(*boot().sim);
  for (int r = 0; r < ScreenText::kRows; ++r) {
    std::string want = r < 2 ? s.rows[static_cast<std::size_t>(r)] : "";
    want.resize(ScreenText::kColumns, ' ');
    EXPECT_EQ(screen.row(r), want) << "row " << r << "\n" << screen.render();
  }
  EXPECT_EQ(screen.cursor(), s.cursor) << screen.render();

  Eeprom24xx::Memory want = boot().eeprom_before;
  if (s.stored_after) want[0] = *s.stored_after;
  const Eeprom24xx::Memory& have = boot().sim->eeprom();
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(have[i], want[i]) << "EEPROM byte " << i;
  }
  // One write cycle per boot that counts, none when the boot fails.
  EXPECT_EQ(board_of(*boot().sim).eeprom_device().write_cycles_completed(),
            counts() ? s.boots : 0u);

  const BootResult& last = boot().results.back();
  if (s.led_code) {
    ASSERT_TRUE(last.led_code.has_value());
    EXPECT_EQ(last.led_code->code, s.led_code) << describe(*last.led_code);
    EXPECT_GE(last.led_code->rounds, 3u);
  } else {
    const std::vector<PinChange> changes = led();
    ASSERT_EQ(changes.size(), 1u) << "the LED is not driven low, or lit afterwards";
  }
}

TEST_P(BootScenario, EepromFramesComeInOrderAndBeforeTheText) {
  const std::vector<I2cFrame> frames = i2c_frames(log());
  const std::vector<std::string> have = frame_texts(frames);
  const std::vector<std::string>& want = scenario().frames;
  const auto differ = std::mismatch(have.begin(), have.end(), want.begin(), want.end());
  ASSERT_TRUE(differ.first == have.end() && differ.second == want.end())
      << "frame " << (differ.first - have.begin()) << " of " << have.size() << " is \""
      << (differ.first == have.end() ? "(none)" : *differ.first) << "\", expected \""
      << (differ.second == want.end() ? "(none)" : *differ.second) << "\"";

  // The EEPROM is reached once the console runs (its tick times the bus), and the count is
  // stored before anything is printed: the bus is quiet before the first repaint after the
  // console's own.
  const std::vector<SpiFrame>& spi = log().spi;
  ASSERT_GE(spi.size(), kStartup + kRepaint);
  EXPECT_GT(frames.front().begin, spi[kStartup + kRepaint - 1].end);
  if (counts()) {
    ASSERT_GT(spi.size(), kStartup + kRepaint);
    EXPECT_LT(frames.back().end, spi[kStartup + kRepaint].begin);
  }
}

TEST_P(BootScenario, LcdGetsItsResetCommandsAndOneFramePerByte) {
  // The reset pulse: low for more than 1 ms, and the first command right after its release.
  const std::vector<PinChange> reset = pin_history(log(), kPinLcdReset);
  ASSERT_EQ(reset.size(), 2u);
  EXPECT_FALSE(reset[0].level);
  EXPECT_TRUE(reset[1].level);
  EXPECT_GT(reset[1].time - reset[0].time, kTicksPerMs);
  const LcdStream stream = lcd_stream(log());
  ASSERT_FALSE(stream.transfers.empty());
  EXPECT_GT(stream.transfers.front().frame.begin, reset[1].time);
  EXPECT_LT(stream.transfers.front().frame.begin - reset[1].time, 20 * kTicksPerUs);

  const std::vector<LcdTransfer>& t = stream.transfers;
  ASSERT_EQ(t.size(), kStartup + repaints() * kRepaint);
  for (std::size_t i = 0; i < kStartup; ++i) {
    EXPECT_FALSE(t[i].data) << "start-up byte " << i;
    EXPECT_EQ(t[i].frame.mosi, kStartupCommands[i]) << "start-up byte " << i;
  }
  // Every byte in a chip-select frame of its own, at 100 kHz in mode 3. A command sets A0 before
  // it selects the controller, a data byte selects it before it raises A0.
  for (std::size_t i = 0; i < t.size(); ++i) {
    const LcdTransfer& x = t[i];
    SCOPED_TRACE("LCD byte " + std::to_string(i));
    ASSERT_FALSE(x.edges_during);
    const std::string cs_rise = i == 0 ? "" : "CS^ ";
    if (x.data) {
      ASSERT_TRUE(x.edges_before == cs_rise + "CSv" || x.edges_before == cs_rise + "CSv A0^")
          << x.edges_before;
    } else {
      ASSERT_TRUE(x.edges_before == cs_rise + "CSv" || x.edges_before == cs_rise + "A0v CSv")
          << x.edges_before;
    }
    ASSERT_EQ(x.frame.bit_time, kBitAt100kHz);
    ASSERT_TRUE(x.frame.cpol && x.frame.cpha);
  }
  EXPECT_EQ(stream.edges_after, "CS^");
  EXPECT_EQ(log().lcd.size(), t.size());  // the controller took every byte

  // Each repaint: 8 pages of an address and 128 columns, then the bar at the cursor cell.
  for (std::size_t r = 0; r < repaints(); ++r) {
    const std::size_t at = kStartup + r * kRepaint;
    for (std::size_t page = 0; page < 8; ++page) {
      const std::size_t p = at + page * kPageTransfers;
      SCOPED_TRACE("repaint " + std::to_string(r) + " page " + std::to_string(page));
      ASSERT_EQ(t[p].frame.mosi, 0xB0 | page);
      ASSERT_EQ(t[p + 1].frame.mosi, 0x00);
      ASSERT_EQ(t[p + 2].frame.mosi, 0x10);
      for (std::size_t k = 0; k < kPageTransfers; ++k) ASSERT_EQ(t[p + k].data, k >= 3);
    }
  }
  const std::size_t bar = t.size() - 8;
  const ScreenCell c = scenario().cursor;
  const auto page = static_cast<std::uint8_t>(0xB0 | (2 * c.row));
  const auto column = static_cast<std::uint8_t>(8 * c.column);
  const std::uint8_t want[8] = {page,
                                static_cast<std::uint8_t>(column & 0x0F),
                                static_cast<std::uint8_t>(0x10 | column >> 4),
                                0xFF,
                                static_cast<std::uint8_t>(page + 1),
                                static_cast<std::uint8_t>(column & 0x0F),
                                static_cast<std::uint8_t>(0x10 | column >> 4),
                                0xFF};
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(t[bar + k].frame.mosi, want[k]) << "cursor byte " << k;
    EXPECT_EQ(t[bar + k].data, k == 3 || k == 7) << "cursor byte " << k;
  }
}

// Lit and dark periods of the LED in units, from its first flash: code 1 long short, code 2
// short short short long; a symbol is followed by 1 dark unit, a group by 4.
std::vector<int> led_units(unsigned code) {
  return code == 1 ? std::vector<int>{3, 1, 1, 4} : std::vector<int>{1, 1, 1, 1, 1, 1, 3, 4};
}

TEST_P(BootScenario, BusWaitsAndLedRhythmAreAsTimed) {
  // Every byte on the I2C bus and every STOP is followed by a 1 ms wait on the tick: more than
  // 1 ms and at most 2 ms (plus the few instructions around it) until the next thing happens.
  for (const I2cEvent& e : log().i2c) {
    if (e.kind != I2cEvent::Kind::Byte && e.kind != I2cEvent::Kind::Stop) continue;
    const std::optional<Ticks> next = next_activity(log(), e.begin);
    ASSERT_TRUE(next.has_value()) << "nothing after the I2C step at " << to_ms(e.begin) << " ms";
    ASSERT_GT(*next - e.begin, kTicksPerMs) << "at " << to_ms(e.begin) << " ms";
    ASSERT_LE(*next - e.begin, 2 * kTicksPerMs + 20 * kTicksPerUs)
        << "at " << to_ms(e.begin) << " ms";
  }

  if (!scenario().led_code) return;
  const std::vector<PinChange> flashes = led();
  ASSERT_GE(flashes.size(), 3u);
  std::vector<Ticks> periods;  // from the first flash on
  for (std::size_t i = 2; i < flashes.size(); ++i) {
    periods.push_back(flashes[i].time - flashes[i - 1].time);
  }
  const Ticks unit = *std::min_element(periods.begin(), periods.end());
  const std::vector<int> pattern = led_units(*scenario().led_code);
  ASSERT_GE(periods.size(), 2 * pattern.size()) << "fewer than two groups";
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const double units = static_cast<double>(periods[i]) / static_cast<double>(unit);
    EXPECT_NEAR(units, pattern[i % pattern.size()], 0.02 * pattern[i % pattern.size()])
        << (i % 2 == 0 ? "lit" : "dark") << " period " << i;
  }
  // The unit is the firmware's 50000 rounds of its one delay loop: a whole number of core cycles
  // per round (72 MHz: a cycle is a tick), the few instructions around the loop and the dozen
  // SysTick interrupts within the unit aside (some 40 cycles each with the flash's wait states
  // on their fetches: together under 0.02 of a cycle a round). The
  // seven-instruction round takes 17: STR 1, LDR 2 (nothing pipelines behind a store), CMP 1,
  // the taken BCC 1 + 2 refill + 2 wait states (its target is in the next flash line), LDR 2,
  // ADDS 1 and the B back 1 + 2 + 2 (Cortex-M3 TRM Table 18-1; the wait states of FLASHCFG's
  // reset value, UM10375 Table 59, on a refill from another line).
  constexpr double kUnitRounds = 50000;
  const double per_round = static_cast<double>(unit) / kUnitRounds;
  EXPECT_NEAR(per_round, std::round(per_round), 0.02) << "cycles per round";
  EXPECT_EQ(std::lround(per_round), 17);
  std::cout << "LED unit: " << to_ms(unit) << " ms, " << per_round << " cycles a round\n";
}

// A bus held low for good (SDA pulled down by a broken part): i2c_start gives up after the
// firmware's I2C_START_POLLS (100000) status reads, a whole number of core cycles each: the
// eight-instruction poll takes 13, LDR of STAT 2, UXTB, CMP, BEQ not taken, CMP, BEQ not taken
// and SUBS 1 each, and the taken BNE 1 + 2 refill + 2 wait states (its target is in the flash
// line before). Its wait runs from the write that sets STA in the controller to the write that
// takes STA back, as a probe on the controller's registers sees them.
TEST(StartLimit, IsTheFirmwaresPollsOfWholeCycles) {
  constexpr std::uint32_t kConset = 0x40000000;
  constexpr std::uint32_t kConclr = 0x40000018;
  constexpr std::uint32_t kSta = 0x20;
  constexpr double kPolls = 100000;
  SimulatorOptions options;
  options.eeprom_fault = I2cFault::sda_low();
  options.strict = true;
  Simulator sim(VELMO_FIRMWARE_ELF, options);
  ASSERT_EQ(sim.reset(), std::nullopt);
  RunUntil until;
  until.error_code = true;
  until.watchpoints = {{kConset, 4, Access::Write}, {kConclr, 4, Access::Write}};
  std::vector<Ticks> edges;  // STA set, taken back, set, ...
  bool sta = false;
  for (Stop stop = sim.run(until); stop.cause == StopCause::Watchpoint; stop = sim.run(until)) {
    const bool now = (board_of(sim).peek(kConset).value_or(0) & kSta) != 0;
    if (now != sta) edges.push_back(stop.time);
    sta = now;
  }
  ASSERT_GE(edges.size(), 2u) << "no START given up";
  const double per_poll = static_cast<double>(edges[1] - edges[0]) / kPolls;  // a cycle a tick
  std::cout << "i2c_start's limit: " << to_ms(edges[1] - edges[0]) << " ms, " << per_poll
            << " cycles a status read\n";
  EXPECT_NEAR(per_poll, std::round(per_poll), 0.01);
  EXPECT_EQ(std::lround(per_poll), 13);
}

TEST_P(BootScenario, StackStaysUnderItsGoal) {
  const std::uint32_t depth = stack_high_water(*boot().sim);
  RecordProperty("stack_high_water", static_cast<int>(depth));
  std::cout << scenario().name << ": stack high-water mark " << depth << " bytes, boot "
            << to_ms(boot().results.back().time) << " ms\n";
  EXPECT_GT(depth, 0u);
  // The measured depth meets the bench's goal, so the goal is what it is held to.
  EXPECT_LT(depth, static_cast<std::uint32_t>(VELMO_PEAK_STACK_GOAL));
}

INSTANTIATE_TEST_SUITE_P(Table, BootScenario, ::testing::ValuesIn(boot_table()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmo::sim::systest
