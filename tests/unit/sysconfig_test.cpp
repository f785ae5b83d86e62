/*
 * Checks the clock-enable, reset and divider calls against a fake bus that is seeded with register
 * values and logs accesses. Three tests compare the whole log, so an extra read or a changed order
 * fails as well as a wrong value. The out-of-range test looks only at values.
 */
#include "chip/sysconfig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake-bus.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t PRESETCTRL = 0x40048004;
constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080;
constexpr std::uint32_t SSP0CLKDIV = 0x40048094;

TEST(SysconfigClkEn, SetsOneBitAndKeepsTheOthers) {
  FakeBus bus;
  bus.reg(SYSAHBCLKCTRL, 0x485F);
  sysconfig_clk_en(5);
  sysconfig_clk_en(6);  // already on
  // 0x485F has bit 5 clear and bit 6 set, so the first call adds 0x20 and the second rewrites
  // 0x487F.
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(SYSAHBCLKCTRL, 0x485F), W(SYSAHBCLKCTRL, 0x487F),
                                            R(SYSAHBCLKCTRL, 0x487F), W(SYSAHBCLKCTRL, 0x487F)}));
}

TEST(SysconfigClkEn, BitNumberOf32OrMoreChangesNothing) {
  FakeBus bus;
  bus.reg(SYSAHBCLKCTRL, 0x485F);
  for (const std::uint8_t bit : {32, 33, 255}) sysconfig_clk_en(bit);
  EXPECT_EQ(bus.value(SYSAHBCLKCTRL), 0x485FU);
  // A write is accepted here as long as it stores the old value.
  for (const Access& a : bus.writes()) EXPECT_EQ(a.value, 0x485FU);
}

TEST(SysconfigPeripheralReset, PulsesTheBitLowOnceAndLeavesItHigh) {
  // For 0x3 the two writes are 0x1, then 0x3.
  for (const std::uint32_t before : {0x0U, 0x3U, 0xFFFFFFFEU}) {
    FakeBus bus;
    bus.reg(PRESETCTRL, before);
    sysconfig_peripheral_reset(1);
    EXPECT_EQ(bus.log(),
              (std::vector<Access>{R(PRESETCTRL, before), W(PRESETCTRL, before & ~2U),
                                   R(PRESETCTRL, before & ~2U), W(PRESETCTRL, before | 2U)}))
        << "PRESETCTRL before: " << before;
  }
}

TEST(SysconfigSpiClkDiv, StoresTheDivider) {
  FakeBus bus;
  bus.reg(SSP0CLKDIV, 0);
  sysconfig_spi_clk_div(1);
  EXPECT_EQ(bus.log(), (std::vector<Access>{W(SSP0CLKDIV, 1)}));
}

}  // namespace
}  // namespace velmo::test
