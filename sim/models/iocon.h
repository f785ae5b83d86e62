#pragma once
// The LPC1343's I/O configuration block (IOCON, 0x40044000): one register per pin (function,
// pull mode, hysteresis, analog/digital and I2C modes) and the SCK0 pin-location register.
//
// Modelled: the registers of every pin with the user manual's reset values (0xD0: function 0,
// pull-up; the I2C pins 0x00), kept as written; the function that each pin has, for the board's
// checks of the SSP and I2C pins and of pins driven as GPIO outputs.
//
// The GPIO function: FUNC 0 on most pins, but 1 on the pins whose reset function is another
// (UM10375 Table 95 and the pin tables: RESET/PIO0_0, SWCLK/PIO0_10, R/PIO0_11, R/PIO1_0,
// R/PIO1_1, R/PIO1_2, SWDIO/PIO1_3). A GPIO DIR bit has no
// effect on a pin whose FUNC selects something else (UM §7.3.1). The I2C pins PIO0_4 and PIO0_5
// carry I2CMODE in bits 9:8: 0 is standard/fast-mode I2C, 1 standard I/O, 2 Fast-mode Plus, 3
// reserved (UM §7.3.6, Tables 107-108).
//
// Left out: the electrical meaning of the pull modes, hysteresis and the I2C modes (every input
// reads high on this board), the analog functions, and the DSR, DCD and RI location registers.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "models/bus-log.h"
#include "models/peripheral.h"

namespace velmo::sim {

class Iocon final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40044000;
  static constexpr std::uint32_t SCKLOC = 0x0B0;
  static constexpr std::uint32_t FUNC = 0x7;
  static constexpr std::size_t kRegisters = 0x0B0 / 4;  // pin registers at 0x000 to 0x0AC

  Iocon() { reset(); }

  std::string_view name() const override { return "iocon"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // The offset of a pin's register, nullopt for a pin that has none (or is not a pin).
  static std::optional<std::uint32_t> offset_of(PinCode pin);
  // The pin's FUNC field; nullopt for a pin without a register.
  std::optional<std::uint32_t> function(PinCode pin) const;
  std::uint32_t sckloc() const { return sckloc_; }
  // The FUNC value that makes the pin a GPIO pin.
  static std::uint32_t gpio_function(PinCode pin);
  // True when the pin's FUNC selects GPIO; false for a pin without a register.
  bool gpio_selected(PinCode pin) const;
  // I2CMODE (bits 9:8) of PIO0_4 or PIO0_5; nullopt for any other pin.
  std::optional<std::uint32_t> i2c_mode(PinCode pin) const;

 private:
  std::array<std::uint32_t, kRegisters> pins_{};
  std::uint32_t sckloc_ = 0;
};

}  // namespace velmo::sim
