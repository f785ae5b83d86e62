#pragma once
// Fake of devices/eeprom-i2c: one byte array, and a record of the calls.
#include <array>
#include <cstdint>

#include "installed.h"

namespace velmo::test {

class FakeEeprom : public Installed<FakeEeprom> {
 public:
  FakeEeprom() { bytes.fill(0xFF); }  // erased
  std::array<std::uint8_t, 256> bytes{};
};

}  // namespace velmo::test
