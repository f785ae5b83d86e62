#pragma once
// The LCD module's controller, which takes the ST7565 command set over a write-only serial
// interface, and the 128 × 64 glass it drives.
//
// Inputs: SPI frames (SI and SCL) and three lines: RESET (low: held in reset), CS (low: selected)
// and A0 (high: display data, low: command). A byte is latched only when CS was low for the whole
// frame; A0 is taken when the byte completes. RESET low puts every setting to its reset state
// and drops bytes until it rises; display RAM keeps its contents, as on the part.
//
// Display RAM: 132 columns × 65 rows (pages 0 to 7 of eight rows and the one-row page 8). A data
// byte sets one column of the current page, bit 0 on the page's top row, and the column address
// moves on by one; it stops at the last column (131) and the page never changes. The glass has
// 128 columns wired to SEG0-SEG127 and 64 rows wired to COM63 (top) down to COM0; page 8's row
// drives no glass. So with ADC normal the glass shows RAM columns 0-127 from left to right, and
// with ADC reversed columns 131 down to 4; with the common scan reversed (0xC8) display line 0
// (RAM row = start line) is at the top, with it normal at the bottom.
//
// Commands: display on/off 0xAE/0xAF, start line 0x40|l, page 0xB0|p, column upper 0x10|h and
// lower 0x0l, ADC 0xA0/0xA1, common direction 0xC0/0xC8, reverse 0xA6/0xA7, all points
// 0xA4/0xA5, bias 0xA2/0xA3, power control 0x28|x, resistor ratio 0x20|r, volume 0x81 + value,
// static indicator 0xAC/0xAD + mode, booster ratio 0xF8 + value, reset 0xE2 (start line, column,
// page, common direction, resistor ratio, volume and static indicator back to their defaults;
// read-modify-write ends), read-modify-write 0xE0/end 0xEE, NOP 0xE3. Others are reported.
//
// Reported: a byte sent while RESET is low, a RESET pulse shorter than kMinResetPulse, a byte
// whose first sampling clock edge comes less than kResetRecovery after RESET rose, CS changing in
// the middle of a frame, CS falling less than tCSS before the frame's first clock edge or rising
// less than tCSH after its last sampling edge, A0 changing during a byte, a frame that is not 8
// bits, a clock mode that changes data on the rising edge (the controller samples on it), a
// serial clock period below tSCYC, data written past the last column or to a page above 8.
//
// Timing figures:
//   tSCYC 100 ns (serial clock period), tCSS 50 ns, tCSH 150 ns: the ST7565 datasheet's serial
//     timing table (its table 26) as a secondary source quotes it: the
//     datasheet page itself was not found, so these are assumptions close to the part's figures.
//   kMinResetPulse and kResetRecovery: ASSUMPTIONS, 1 µs each. No datasheet figure was found for
//     the /RES low pulse width or for the time the controller needs after /RES rises (its status
//     bit D4 shows a reset in progress, ST7565S p.43). Drivers commonly wait 1 ms for each, a
//     margin rather than a limit of the part. These values catch only a pulse or a wait of a few
//     instructions; the recovery is measured to the byte's first sampling (rising) edge, since
//     the shift register takes nothing before it. The firmware's pulse is about 1.95 ms, and its
//     first byte's first sampling edge comes about 5.5 µs after RESET rises (its frame starts
//     0.5 µs after): it meets these, and would not meet a 1 ms wait.
//
// Left out: the supply (bias, power control, resistor ratio, booster and volume are kept but do
// not change the image), the static indicator's glass, the test commands, reading (the serial
// interface is write-only), and RAM's undefined power-up contents (it starts cleared here).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/panel.h"
#include "models/spi-target.h"

namespace velmo::sim {

class St7565Lcd final : public SpiTarget {
 public:
  static constexpr int kColumns = 132;
  static constexpr int kPages = 9;
  static constexpr int kLastColumn = kColumns - 1;
  // The figures above, in ns.
  static constexpr Ticks kMinClockPeriodNs = 100;  // tSCYC
  static constexpr Ticks kCsSetupNs = 50;          // tCSS
  static constexpr Ticks kCsHoldNs = 150;          // tCSH
  static constexpr Ticks kMinResetPulseNs = 1000;  // assumption
  static constexpr Ticks kResetRecoveryNs = 1000;  // assumption

  struct Settings {
    bool display_on = false;
    int start_line = 0;
    int page = 0;
    int column = 0;
    bool adc_reversed = false;
    bool com_reversed = false;
    bool reverse = false;
    bool all_points = false;
    bool bias_1_7 = false;  // 0xA3; 0xA2 (1/9) after reset
    int power_control = 0;  // bit 2 booster, bit 1 regulator, bit 0 follower
    int resistor_ratio = 4;
    int volume = 0x20;
    bool static_indicator = false;
    int static_mode = 0;
    int booster_ratio = 0;
    bool read_modify_write = false;
    int rmw_column = 0;
    bool operator==(const Settings&) const = default;
  };

  St7565Lcd(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log);

  void set_reset(bool level);
  void set_cs(bool level);
  void set_a0(bool level);
  std::optional<std::uint16_t> transfer(const SpiFrameOnWire& frame) override;

  PanelImage panel() const;
  const Settings& settings() const { return settings_; }
  bool in_reset() const { return !reset_line_; }
  std::uint8_t ram(int page, int column) const {
    return ram_[static_cast<std::size_t>(page)][static_cast<std::size_t>(column)];
  }

 private:
  enum class Pending : std::uint8_t { None, Volume, StaticMode, BoosterRatio };
  void hardware_reset();
  void command(std::uint8_t byte);
  void data(std::uint8_t byte);
  void violation(std::string message);

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;
  Settings settings_;
  Pending pending_ = Pending::None;
  std::array<std::array<std::uint8_t, kColumns>, kPages> ram_{};
  bool reset_line_ = true;  // the lines idle high (GPIO inputs with pull-ups)
  bool cs_line_ = true;
  bool a0_line_ = true;
  Ticks cs_changed_ = 0;
  Ticks a0_changed_ = 0;
  std::optional<Ticks> reset_fell_;
  std::optional<Ticks> reset_rose_;
  std::optional<Ticks> last_sampling_edge_;  // of the last byte taken while CS is low
};

}  // namespace velmo::sim
