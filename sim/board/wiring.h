#pragma once
// The velmo1343 board's wiring, written once: which chip pin goes to which part, the IOCON
// functions that give the pins to their blocks, and the names printed next to the connectors.
// The board model, the views, the system tests and the logic-analyser helpers all take the pins
// from here.
//   GPIO P1_8, P1_9, P1_10 -> the LCD controller's A0, CS and RESET lines
//   SSP0 (P0_8 MISO, P0_9 MOSI, P0_10 SCK) -> the LCD controller's serial input (MISO undriven)
//   I2C (P0_4 SCL, P0_5 SDA) -> the serial EEPROM at device address 0x50
//   GPIO P3_0 -> the LED (lit when driven high)

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/bus-log.h"

namespace velmo::sim {

inline constexpr PinCode kPinLed = pin_code(3, 0);
inline constexpr PinCode kPinLcdA0 = pin_code(1, 8);
inline constexpr PinCode kPinLcdCs = pin_code(1, 9);
inline constexpr PinCode kPinLcdReset = pin_code(1, 10);
inline constexpr PinCode kPinMiso = pin_code(0, 8);
inline constexpr PinCode kPinMosi = pin_code(0, 9);
inline constexpr PinCode kPinSck = pin_code(0, 10);
inline constexpr PinCode kPinScl = pin_code(0, 4);
inline constexpr PinCode kPinSda = pin_code(0, 5);

inline constexpr std::uint8_t kEepromAddress = 0x50;

// IOCON FUNC values that give the bus pins to their blocks (PIO0_4 and PIO0_5: I2C on 1; PIO0_9:
// MOSI0 on 1; PIO0_10: SCK0 on 2 with IOCON_SCKLOC at 0, which selects PIO0_10 for SCK0).
inline constexpr std::uint32_t kFuncI2c = 1;
inline constexpr std::uint32_t kFuncMosi = 1;
inline constexpr std::uint32_t kFuncSck = 2;

struct BoardPin {
  PinCode code;
  std::string_view name;
};

// The nine board signals, in the order the views show them.
inline constexpr std::array<BoardPin, 9> kBoardPins = {{
    {kPinLed, "LED"},
    {kPinLcdReset, "LCD_RESET"},
    {kPinLcdCs, "LCD_CS"},
    {kPinLcdA0, "LCD_A0"},
    {kPinSck, "SCK"},
    {kPinMosi, "MOSI"},
    {kPinMiso, "MISO"},
    {kPinScl, "SCL"},
    {kPinSda, "SDA"},
}};

// "LCD_CS" for a board pin, "P2_7" for any other.
inline std::string pin_name(PinCode code) {
  for (const BoardPin& p : kBoardPins) {
    if (p.code == code) return std::string(p.name);
  }
  return "P" + std::to_string(pin_port(code)) + "_" + std::to_string(pin_number(code));
}

}  // namespace velmo::sim
