// The ADC on the board, through its line in the chip's list: its clock bit (13), PDRUNCFG's
// ADC_PD, the system clock as its PCLK, its pins' IOCON registers, its interrupt line (49) and a
// chip reset.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "models/adc.h"

namespace velmo::sim {
namespace {

// Drives the ADC as a program would, with register writes through the board, so that clock gate,
// power bit, pin function, interrupt line and reset are checked where they meet. The fixture
// builds a Board on a scheduler, diagnostics and a log, and records one interrupt line. The tests
// open the clock, then the power, then the pin, start a conversion and move the scheduler by its
// exact length, so the result and the line's level are checked to the tick.
constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr std::uint32_t kPdRunCfg = 0x40048238;
constexpr std::uint32_t kIoconPio1_0 = 0x40044078;  // AD1
constexpr std::uint32_t kAdc = 0x4001C000;
constexpr unsigned kAdcIrq = 49;
// 12 MHz after reset, CLKDIV 2: 11 clocks of 3 PCLKs of 6 ticks.
constexpr Ticks kConversion = 11 * 3 * 6;
// SEL bit 1, CLKDIV 2 and a start now: 12 MHz / (2 + 1) gives a 4 MHz ADC clock.
constexpr std::uint32_t kStartAd1 = 0x02 | 2u << 8 | Adc::kStartNow << 24;

class RecordedLines final : public InterruptLines {
 public:
  void set_request(unsigned irq, bool asserted) override {
    // Requests on other numbers are dropped, so another block's interrupt cannot change what the
    // tests see.
    if (irq == kAdcIrq) level = asserted;
  }
  bool level = false;
};

class AdcOnBoard : public ::testing::Test {
 protected:
  AdcOnBoard() { board.connect_interrupts(lines); }

  void clock_on() { board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | 1u << 13 | 1u << 16); }
  void power_up() { board.write(kPdRunCfg, *board.read(kPdRunCfg) & ~SystemControl::ADC_PD); }
  bool reported(Severity severity, const std::string& text) const {
    for (const Report& r : diagnostics.reports()) {
      if (r.severity == severity && r.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  RecordedLines lines;
};

TEST_F(AdcOnBoard, ConvertsOnceClockedPoweredAndItsPinAnalog) {
  board.device<Adc>("adc").set_input(1, AnalogInput::constant(1'650'000));
  EXPECT_TRUE(board.write(kAdc, kStartAd1));
  EXPECT_TRUE(reported(Severity::Violation, "clock")) << "SYSAHBCLKCTRL bit 13 is off at reset";

  clock_on();
  diagnostics.clear();
  board.write(kAdc, kStartAd1);
  EXPECT_TRUE(reported(Severity::Violation, "powered down")) << "ADC_PD is set at reset";

  power_up();
  diagnostics.clear();
  board.write(kAdc, kStartAd1);
  EXPECT_TRUE(reported(Severity::Violation, "not given to the ADC")) << "PIO1_0 resets to FUNC 0";
  // The conversion runs in spite of the report. Reading both result registers afterwards clears
  // their DONE flags; left set, they would add OVERRUN to the next result, which is compared
  // exactly below.
  scheduler.advance_to(scheduler.now() + kConversion);
  (void)board.read(kAdc + Adc::AD0GDR);
  (void)board.read(kAdc + Adc::AD0DR0 + 4);

  board.write(kIoconPio1_0, 0x02);
  diagnostics.clear();
  board.write(kAdc, kStartAd1);
  scheduler.advance_to(scheduler.now() + kConversion - 1);
  EXPECT_FALSE(lines.level);
  scheduler.advance_to(scheduler.now() + 1);
  EXPECT_TRUE(lines.level) << "IRQ 49 at the end of the conversion";
  EXPECT_TRUE(diagnostics.reports().empty()) << diagnostics.reports()[0].message;
  EXPECT_EQ(*board.read(kAdc + Adc::AD0GDR), Adc::DONE | 1u << 24 | 512u << 6);
  EXPECT_FALSE(lines.level) << "reading AD0GDR withdraws the request";
}

TEST_F(AdcOnBoard, AChipResetClearsTheBlockAndKeepsTheInputs) {
  clock_on();
  power_up();
  board.write(kIoconPio1_0, 0x02);
  board.device<Adc>("adc").set_input(1, AnalogInput::constant(3'300'000));
  board.write(kAdc, kStartAd1);
  scheduler.advance_to(scheduler.now() + kConversion);
  // peek leaves DONE set, so the interrupt is still requested when the reset comes. 3.3 V works
  // out at 1024 and is clamped to 1023.
  EXPECT_EQ(*board.peek(kAdc + Adc::AD0DR0 + 4), Adc::DONE | 1023u << 6);
  EXPECT_TRUE(lines.level);

  board.reset();
  EXPECT_FALSE(lines.level);
  clock_on();
  EXPECT_EQ(*board.peek(kAdc + Adc::AD0DR0 + 4), 0u);
  EXPECT_EQ(board.device<Adc>("adc").input(1).microvolts_at(0), 3'300'000u);
}

}  // namespace
}  // namespace velmo::sim
