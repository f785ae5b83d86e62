// Pin functions: read-modify-writes of the FUNC field only, in the documented order.
#include "chip/ioconfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake-bus.h"

namespace velmo::test {
namespace {

// Each test seeds registers on a fake bus, calls one pin-setup function and compares the entire
// access log, so a missing, extra or reordered access fails just as a wrong value does. The seeds
// hold bits outside the function field, and the expected writes must carry them back unchanged.
constexpr std::uint32_t OTHER_BITS = 0xD0;  // pull-up mode and hysteresis, as after reset
constexpr std::uint32_t PIO0_4 = 0x40044030, PIO0_5 = 0x40044034, PIO0_8 = 0x40044060,
                        PIO0_9 = 0x40044064, PIO0_10 = 0x40044068, SCKLOC = 0x400440B0;

TEST(IoconfigGpioEnable, UsesFunction1OnlyOnTheSevenSpecialPins) {
  const std::vector<std::uint32_t> func1 = {0x4004400C, 0x40044068, 0x40044074, 0x40044078,
                                            0x4004407C, 0x40044080, 0x40044090};
  const std::vector<std::uint32_t> func0 = {0x40044000, 0x40044010, 0x40044084,
                                            0x40044060, 0x400440AC, 0x4004406C};
  // The field starts at 3, so 0xD3 must become 0xD1 for the first list and 0xD0 for the second;
  // merely ORing the function in would leave 0xD3.
  for (const auto& [regs, func] : {std::pair{func1, 1U}, std::pair{func0, 0U}}) {
    for (const std::uint32_t reg : regs) {
      FakeBus bus;
      bus.reg(reg, OTHER_BITS | 0x3);
      ioconfig_gpio_enable(reg);
      EXPECT_EQ(bus.log(),
                (std::vector<Access>{R(reg, OTHER_BITS | 0x3), W(reg, OTHER_BITS | func)}))
          << std::hex << reg;
    }
  }
}

TEST(IoconfigSpiEn, SetsMisoMosiSckThenRoutesSck) {
  FakeBus bus;
  for (const std::uint32_t reg : {PIO0_8, PIO0_9, PIO0_10}) bus.reg(reg, OTHER_BITS);
  // SCKLOC starts non-zero and is expected to get a lone write of 0: it is overwritten whole, with
  // no read first.
  bus.reg(SCKLOC, 0x2);
  ioconfig_spi_en();
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(PIO0_8, OTHER_BITS), W(PIO0_8, OTHER_BITS | 1),
                                            R(PIO0_9, OTHER_BITS), W(PIO0_9, OTHER_BITS | 1),
                                            R(PIO0_10, OTHER_BITS), W(PIO0_10, OTHER_BITS | 2),
                                            W(SCKLOC, 0)}));
}

TEST(IoconfigI2cEn, SetsSclThenSdaKeepingTheI2cModeBits) {
  constexpr std::uint32_t i2c_mode = 0x300;  // I2CMODE field, left alone
  FakeBus bus;
  // SDA starts with function 2, so 0x302 must become 0x301; without clearing the field first it
  // would end as 0x303.
  bus.reg(PIO0_4, i2c_mode).reg(PIO0_5, i2c_mode | 0x2);
  ioconfig_i2c_en();
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(PIO0_4, i2c_mode), W(PIO0_4, i2c_mode | 1),
                                            R(PIO0_5, i2c_mode | 2), W(PIO0_5, i2c_mode | 1)}));
}

}  // namespace
}  // namespace velmo::test
