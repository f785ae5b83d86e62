#pragma once
// The LPC1343's 10-bit A/D converter (0x4001C000, UM10375 chapter 20; register map Table 304)
// and the voltages on its eight inputs AD0-AD7.
//
// Modelled: AD0CR (SEL, CLKDIV, BURST, CLKS, START "start now"), AD0GDR, AD0INTEN, AD0DR0-7 and
// AD0STAT (Tables 305-309). The ADC clock is PCLK, the system clock, over CLKDIV + 1 (§20.2);
// a conversion takes 11 ADC clocks (Table 305), or 11 - CLKS in burst mode, counted from the
// AD0CR write that starts it, and ends with one scheduler event. The input is sampled when the
// conversion starts (an assumption: the manual does not say when within the conversion the
// sample is held). The result is floor(V / VDDA × 1024), clamped to 0x3FF, VDDA being the
// board's 3.3 V supply (an assumption: the board's notes give no other); a burst conversion of
// fewer than 10 bits keeps the upper bits of that and clears the rest (the manual says only
// that the bits of accuracy are the upper ones). At the end of a conversion the channel's
// AD0DRn and AD0GDR take the result with DONE; in burst mode a result that replaces one whose
// DONE was still set sets OVERRUN as well (Tables 306, 308: OVERRUN is a burst-mode flag).
// Reading AD0GDR clears its DONE and OVERRUN, reading AD0DRn those of the channel, and writing
// AD0CR clears AD0GDR's DONE. Burst mode converts the selected channels in turn from the lowest
// upward (channel 0 when SEL is 0) until BURST is cleared, which lets the conversion under way
// finish. The interrupt (ADINT, AD0STAT bit 16) is the OR of the DONE flags AD0INTEN enables,
// ADGINTEN standing for AD0GDR's DONE (Table 307, §20.7.2).
//
// Reported, each with the figure or the field: an ADC clock above 4.5 MHz (violation, the
// conversion goes on), a start with the ADC powered down (PDRUNCFG ADC_PD set) or without a
// clock (violation, no conversion), a channel whose pin is not given to the ADC in IOCON (FUNC)
// or not in analog mode (ADMODE set) (violation; the voltage given is converted all the same),
// a software start with other than one SEL bit (violation; the lowest one is converted), a
// START other than 000 while BURST is set (violation, nothing starts), a write to AD0STAT or to
// a result register (ignored) and reserved AD0CR bits set.
//
// Left out (reported when used): the starts on a pin edge or a timer match (START 2-7). A
// software start written while a conversion is under way abandons it and starts anew (the
// manual's wording on that case is unclear). The ADC clock's phase against the write is not
// modelled, and a change of the system clock during a conversion takes effect at the next one.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/analog-input.h"
#include "models/bus-log.h"
#include "models/peripheral.h"

namespace velmo::sim {

class BoardDevice;
struct DeviceContext;

class Adc final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001C000;
  static constexpr std::uint32_t AD0CR = 0x000;
  static constexpr std::uint32_t AD0GDR = 0x004;
  static constexpr std::uint32_t AD0INTEN = 0x00C;
  static constexpr std::uint32_t AD0DR0 = 0x010;  // AD0DRn at 0x010 + 4n
  static constexpr std::uint32_t AD0STAT = 0x030;

  // AD0CR fields (Table 305).
  static constexpr std::uint32_t BURST = 1u << 16;
  static constexpr std::uint32_t kStartNow = 1;
  // AD0GDR and AD0DRn flags (Tables 306, 308).
  static constexpr std::uint32_t OVERRUN = 1u << 30;
  static constexpr std::uint32_t DONE = 1u << 31;
  static constexpr std::uint32_t ADGINTEN = 1u << 8;
  static constexpr std::uint32_t ADINT = 1u << 16;

  static constexpr unsigned kChannels = 8;
  // The bus-log channel of its conversions.
  static constexpr std::string_view kLogChannel = "adc";
  static constexpr unsigned kConversionClocks = 11;
  static constexpr std::uint32_t kMaxClockHz = 4'500'000;  // §20.2, Table 305 CLKDIV
  static constexpr std::uint32_t kVddaMicrovolts = 3'300'000;
  static constexpr std::uint32_t kFullScale = 0x3FF;

  // The pin of each input and the IOCON FUNC value that gives it to the ADC (UM10375 Tables
  // 122-133: FUNC 2 on R/PIO0_11, R/PIO1_0-2 and SWDIO/PIO1_3, FUNC 1 on PIO1_4, PIO1_10 and
  // PIO1_11), and the ADMODE bit of the pin registers (0: analog, §7.3.4).
  struct ChannelPin {
    PinCode pin;
    std::uint32_t function;
    std::string_view name;  // "PIO0_11"
  };
  static constexpr std::array<ChannelPin, kChannels> kPins = {{{0x0B, 2, "PIO0_11"},
                                                               {0x10, 2, "PIO1_0"},
                                                               {0x11, 2, "PIO1_1"},
                                                               {0x12, 2, "PIO1_2"},
                                                               {0x13, 2, "PIO1_3"},
                                                               {0x14, 1, "PIO1_4"},
                                                               {0x1A, 1, "PIO1_10"},
                                                               {0x1B, 1, "PIO1_11"}}};
  static constexpr std::uint32_t kAdMode = 1u << 7;

  Adc(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log);

  std::string_view name() const override { return "adc"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override;
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  // The registers to their reset values; the inputs' voltages stay (they are the board's).
  void reset() override;
  // Reading a result register clears its flags, but only when one is set: a loop polling for
  // DONE changes nothing until the conversion ends, so the run loop may skip it.
  bool read_has_side_effect(std::uint32_t offset) const override;

  InterruptLine interrupt;
  // The board's wiring: ticks per PCLK cycle, 0 while the block's clock is off; whether
  // PDRUNCFG powers the ADC; the IOCON register of a pin (nullopt: the pin has none).
  std::function<Ticks()> pclk_ticks = [] { return Ticks{0}; };
  std::function<bool()> powered = [] { return true; };
  std::function<std::optional<std::uint32_t>(PinCode)> pin_config = [](PinCode) {
    return std::optional<std::uint32_t>{};
  };

  // The voltage on input `channel` (below kChannels) from now on; false for another channel.
  bool set_input(unsigned channel, AnalogInput input);
  const AnalogInput& input(unsigned channel) const { return inputs_.at(channel); }
  // The 10-bit result for a voltage: floor(V / VDDA × 1024), clamped.
  static std::uint32_t code_of(std::uint32_t microvolts);

 private:
  struct Conversion {
    unsigned channel;
    unsigned bits;             // of accuracy: 10, or 11 - clocks in burst mode
    std::uint32_t microvolts;  // as sampled at the start
    bool burst;
    Ticks started;
  };
  static std::uint32_t result_offset(unsigned channel) { return AD0DR0 + 4 * channel; }
  std::uint32_t status() const;
  void write_control(std::uint32_t value);
  void software_start(std::uint32_t sel);
  void next_burst_conversion(std::optional<unsigned> after);
  void start(unsigned channel, unsigned clocks);
  void check_clock(Ticks clock_period);
  void check_pin(unsigned channel);
  void finish();
  void update_interrupt();
  void cancel();
  void report(Severity severity, std::string message);

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;
  std::vector<LogRecord>* entries_ = nullptr;  // declared at the first conversion

  std::uint32_t cr_ = 0;
  std::uint32_t gdr_ = 0;
  std::uint32_t inten_ = ADGINTEN;
  std::array<std::uint32_t, kChannels> dr_{};
  std::array<AnalogInput, kChannels> inputs_{};
  std::optional<Conversion> converting_;
  std::optional<Scheduler::EventId> event_;
  bool interrupting_ = false;
};

// The ADC as a block of the chip, for the board's list (models/adc-device.cpp).
std::unique_ptr<BoardDevice> make_adc_device(const DeviceContext& chip);

}  // namespace velmo::sim
