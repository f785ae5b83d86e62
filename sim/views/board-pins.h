#pragma once
// The board's names for the pins that the views show, as printed next to the connectors.

#include <array>
#include <string>
#include <string_view>

#include "core/bus-log.h"

namespace velmo::sim {

struct BoardPin {
  PinCode code;
  std::string_view name;
};

inline constexpr PinCode kPinLed = 0x30;
inline constexpr PinCode kPinLcdReset = 0x1A;
inline constexpr PinCode kPinLcdCs = 0x19;
inline constexpr PinCode kPinLcdA0 = 0x18;

inline constexpr std::array<BoardPin, 9> kBoardPins = {{
    {kPinLed, "LED"},
    {kPinLcdReset, "LCD_RESET"},
    {kPinLcdCs, "LCD_CS"},
    {kPinLcdA0, "LCD_A0"},
    {0x0A, "SCK"},
    {0x09, "MOSI"},
    {0x08, "MISO"},
    {0x04, "SCL"},
    {0x05, "SDA"},
}};

// "LCD_CS" for a board pin, "P2_7" for any other.
inline std::string pin_name(PinCode code) {
  for (const BoardPin& p : kBoardPins) {
    if (p.code == code) return std::string(p.name);
  }
  return "P" + std::to_string(code >> 4) + "_" + std::to_string(code & 0xF);
}

}  // namespace velmo::sim
