// The GPIO ports' pin interrupts (UM10375 §9.4, Tables 151-157): edge, both edges and level
// sense, each polarity, masked and unmasked; IC clearing an edge and not a level; the port's line
// following MIS; and a timer's capture input on its pin through the board's wiring.
#include "models/gpio.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "models/counter-timer.h"

namespace velmo::sim {
namespace {

// The NVIC's side of port 0's line: its level after each change.
class LineLevels final : public InterruptLines {
 public:
  void set_request(unsigned irq, bool asserted) override {
    EXPECT_EQ(irq, 56u);
    changes.push_back(asserted);
    high = asserted;
  }
  std::vector<bool> changes;
  bool high = false;
};

class GpioInterruptTest : public ::testing::Test {
 protected:
  GpioInterruptTest() { port.interrupt = InterruptLine(lines, 56); }
  std::uint32_t reg(std::uint32_t offset) { return *port.read(offset); }
  void set(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(port.write(offset, value)); }
  void drive(std::optional<bool> level) { ASSERT_TRUE(port.drive_input(kPin, level)); }

  static constexpr int kPin = 3;
  static constexpr std::uint32_t kBit = 1u << kPin;
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  LineLevels lines;
  GpioPort port{0, scheduler, diagnostics, log};
};

// The pin starts high (pulled up), then goes low, high again, low again (held from outside):
// which of those raise RIS, for each sense and polarity, with IE set or clear.
struct SenseCase {
  const char* what;
  std::uint32_t is, ibe, iev;
  // RIS after: the fall, the rise, the second fall (each preceded by an IC write for an edge).
  bool after_fall, after_rise, after_second_fall;
};

TEST_F(GpioInterruptTest, EachSenseAndPolarityRaisesRisOnItsEdgesOrLevel) {
  const SenseCase cases[] = {
      {"falling edge", 0, 0, 0, true, false, true},
      {"rising edge", 0, 0, 1, false, true, false},
      {"both edges (IEV ignored)", 0, 1, 0, true, true, true},
      {"both edges with IEV 1", 0, 1, 1, true, true, true},
      {"low level", 1, 0, 0, true, false, true},
      {"high level", 1, 0, 1, false, true, false},
  };
  for (const SenseCase& c : cases) {
    for (const bool unmasked : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (unmasked ? ", unmasked" : ", masked"));
      port.reset();
      drive(std::nullopt);
      set(GpioPort::IS, c.is ? kBit : 0);
      set(GpioPort::IBE, c.ibe ? kBit : 0);
      set(GpioPort::IEV, c.iev ? kBit : 0);
      set(GpioPort::IC, kBit);
      set(GpioPort::IE, unmasked ? kBit : 0);
      if (c.is == 1 && c.iev == 1) {
        EXPECT_EQ(reg(GpioPort::RIS), kBit) << "the pin is high already: the level holds";
      } else {
        EXPECT_EQ(reg(GpioPort::RIS), 0u) << "no edge yet";
      }
      const bool steps[] = {false, true, false};
      const bool expected[] = {c.after_fall, c.after_rise, c.after_second_fall};
      for (int i = 0; i < 3; ++i) {
        set(GpioPort::IC, kBit);  // the previous step's edge cleared
        drive(steps[i]);
        const std::uint32_t ris = expected[i] ? kBit : 0u;
        EXPECT_EQ(reg(GpioPort::RIS), ris) << "step " << i;
        EXPECT_EQ(reg(GpioPort::MIS), unmasked ? ris : 0u) << "step " << i;
        EXPECT_EQ(lines.high, unmasked && expected[i]) << "step " << i;
      }
    }
  }
}

TEST_F(GpioInterruptTest, IcClearsAnEdgeButALevelStaysWhileItHolds) {
  set(GpioPort::IE, kBit);
  drive(false);  // a falling edge, latched
  EXPECT_TRUE(lines.high);
  drive(true);
  EXPECT_TRUE(lines.high) << "an edge stays latched after the level goes away";
  set(GpioPort::IC, kBit);
  EXPECT_FALSE(lines.high);
  EXPECT_EQ(reg(GpioPort::RIS), 0u);

  set(GpioPort::IS, kBit);  // low level
  drive(false);
  set(GpioPort::IC, kBit);
  EXPECT_EQ(reg(GpioPort::RIS), kBit) << "IC has no effect on a level-sensitive pin";
  EXPECT_TRUE(lines.high);
  drive(true);
  EXPECT_EQ(reg(GpioPort::RIS), 0u) << "the level went away";
  EXPECT_FALSE(lines.high);
}

TEST_F(GpioInterruptTest, AnEdgeLatchedWhileMaskedInterruptsWhenUnmasked) {
  drive(false);
  EXPECT_EQ(reg(GpioPort::RIS), kBit);
  EXPECT_FALSE(lines.high);
  set(GpioPort::IE, kBit);
  EXPECT_TRUE(lines.high);
  set(GpioPort::IE, 0);
  EXPECT_FALSE(lines.high);
}

TEST_F(GpioInterruptTest, TheLineFollowsAnyMisBitAndChangesOnlyWhenMisDoes) {
  set(GpioPort::IE, 0x003);
  ASSERT_TRUE(port.drive_input(0, false));
  ASSERT_TRUE(port.drive_input(1, false));
  ASSERT_TRUE(port.drive_input(2, false));  // masked: no change of the line
  EXPECT_EQ(reg(GpioPort::RIS), 0x007u);
  EXPECT_EQ(reg(GpioPort::MIS), 0x003u);
  set(GpioPort::IC, 0x001);
  EXPECT_TRUE(lines.high) << "pin 1 still interrupts";
  set(GpioPort::IC, 0x002);
  EXPECT_EQ(lines.changes, (std::vector<bool>{true, false}));
}

TEST_F(GpioInterruptTest, AnOutputPinsOwnLevelMakesEdgesAndResetClearsEverything) {
  set(GpioPort::IBE, kBit);
  set(GpioPort::IE, kBit);
  set(GpioPort::DATA, 0xFFF);
  set(GpioPort::DIR, kBit);  // driven high: no change from the pull-up
  EXPECT_FALSE(lines.high);
  set(GpioPort::DATA, 0);
  EXPECT_TRUE(lines.high) << "the pin's own output fell";
  port.reset();
  EXPECT_FALSE(lines.high);
  EXPECT_EQ(reg(GpioPort::IE), 0u);
  EXPECT_EQ(reg(GpioPort::RIS), 0u);
  EXPECT_FALSE(port.write(GpioPort::RIS, 0)) << "read-only";
  EXPECT_FALSE(port.read(GpioPort::IC).has_value()) << "write-only";
}

TEST_F(GpioInterruptTest, BothEdgesOnALevelSensitivePinIsNotedOnce) {
  set(GpioPort::IS, kBit);
  set(GpioPort::IBE, kBit);
  set(GpioPort::IBE, kBit);
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_EQ(diagnostics.reports()[0].severity, Severity::Note);
  EXPECT_NE(diagnostics.reports()[0].message.find("IBE set on level-sensitive pins"),
            std::string::npos);
}

TEST(GpioPins, TheChipHasTwelvePinsOnPortsZeroToTwoAndSixOnPortThree) {
  EXPECT_TRUE(GpioPort::has_pin(pin_code(0, 11)));
  EXPECT_TRUE(GpioPort::has_pin(pin_code(2, 0)));
  EXPECT_TRUE(GpioPort::has_pin(pin_code(3, 5)));
  EXPECT_FALSE(GpioPort::has_pin(pin_code(3, 6)));
  EXPECT_FALSE(GpioPort::has_pin(pin_code(0, 12)));
  EXPECT_FALSE(GpioPort::has_pin(pin_code(4, 0)));
}

// CT32B0's CAP0 on PIO1_5: a pin edge captures TC only while IOCON gives the pin to the timer,
// and an edge made while it did not is not lost track of.
TEST(GpioCapturePin, ThePinReachesTheTimersCaptureInputOnlyWhileIoconGivesItToIt) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
  constexpr std::uint32_t kIoconPio1_5 = 0x400440A0;
  constexpr std::uint32_t kCt32b0 = 0x40014000;
  const PinCode cap = pin_code(1, 5);
  ASSERT_TRUE(board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | 1u << 9 | 1u << 16));
  ASSERT_TRUE(board.write(kCt32b0 + CounterTimer::CCR, 1));  // capture on a rising edge
  ASSERT_TRUE(board.write(kCt32b0 + CounterTimer::TCR, CounterTimer::CEN));
  const auto cr0 = [&] { return *board.read(kCt32b0 + CounterTimer::CR0); };
  const auto drive_at = [&](Ticks t, bool level) {
    scheduler.advance_to(t);
    ASSERT_TRUE(board.gpio(1).drive_input(pin_number(cap), level));
  };
  const Ticks cycle = board.core_cycle_ticks();  // PCLK is the system clock
  drive_at(100 * cycle, false);
  drive_at(200 * cycle, true);
  EXPECT_EQ(cr0(), 0u) << "PIO1_5 is still a GPIO pin";
  ASSERT_TRUE(board.write(kIoconPio1_5, 0xD2));  // FUNC 2: CT32B0_CAP0
  drive_at(300 * cycle, false);
  drive_at(400 * cycle, true);
  EXPECT_EQ(cr0(), 400u);
  ASSERT_TRUE(board.write(kIoconPio1_5, 0xD0));
  drive_at(500 * cycle, false);  // not the timer's pin now: followed, not taken
  ASSERT_TRUE(board.write(kIoconPio1_5, 0xD2));
  EXPECT_EQ(cr0(), 400u);
  drive_at(600 * cycle, true);
  EXPECT_EQ(cr0(), 600u) << "the pin fell while it was not the timer's: this is a rising edge";
  for (const Report& r : diagnostics.reports()) ADD_FAILURE() << r.source << ": " << r.message;
}

// CT16B0 in counter mode on PIO0_2 (FUNC 2, CT16B0_CAP0): each rising edge driven onto the pin
// counts once; the falling ones do not.
TEST(GpioCapturePin, ACounterModeTimerCountsThePinsRisingEdges) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
  constexpr std::uint32_t kIoconPio0_2 = 0x4004401C;
  constexpr std::uint32_t kCt16b0 = 0x4000C000;
  ASSERT_TRUE(board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | 1u << 7 | 1u << 16));
  ASSERT_TRUE(board.write(kIoconPio0_2, 0xD2));
  ASSERT_TRUE(board.write(kCt16b0 + CounterTimer::CTCR, 1));  // counter, rising edges of CAP0
  ASSERT_TRUE(board.write(kCt16b0 + CounterTimer::TCR, CounterTimer::CEN));
  for (int press = 1; press <= 3; ++press) {
    scheduler.advance_to(scheduler.now() + 1000);
    ASSERT_TRUE(board.gpio(0).drive_input(2, false));
    scheduler.advance_to(scheduler.now() + 1000);
    ASSERT_TRUE(board.gpio(0).drive_input(2, std::nullopt));
    EXPECT_EQ(*board.read(kCt16b0 + CounterTimer::TC), static_cast<std::uint32_t>(press));
  }
  for (const Report& r : diagnostics.reports()) ADD_FAILURE() << r.source << ": " << r.message;
}

}  // namespace
}  // namespace velmo::sim
