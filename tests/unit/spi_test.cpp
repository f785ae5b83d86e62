// SPI master: the bring-up order, the rate search, the exchange's waits and the configuration word.
#include "bus/spi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call-log.h"
#include "fake-bus.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t CR0 = 0x40040000;
constexpr std::uint32_t CR1 = 0x40040004;
constexpr std::uint32_t DR = 0x40040008;
constexpr std::uint32_t SR = 0x4004000C;
constexpr std::uint32_t CPSR = 0x40040010;
constexpr std::uint32_t SR_READY = 0x06;  // transmit FIFO not full, receive FIFO not empty, idle

class SpiTest : public ::testing::Test {
 protected:
  SpiTest() { bus.reg(CR0, 0xFFFF).reg(CR1).reg(DR).reg(SR, SR_READY).reg(CPSR, 0x99); }
  static std::uint32_t scr(std::uint32_t cr0) { return (cr0 >> 8) & 0xFF; }
  FakeBus bus;
  CallLog log;
};

TEST_F(SpiTest, InitResetsWiresClocksConfiguresDrainsThenEnables) {
  bus.on_access([this](const Access& a) {
    if (a.op == Op::Write && a.addr == CR1) log.add("W CR1");
    if (a.op == Op::Read && a.addr == DR) log.add("R DR");
    if (a.op == Op::Write && a.addr == CR0 && log.starting_with("W CR0").empty()) log.add("W CR0");
  });
  EXPECT_EQ(spi_init(100, 1, 1), 100U);
  const std::vector<std::string> expected = {"sysconfig_peripheral_reset(0)",
                                             "ioconfig_spi_en()",
                                             "sysconfig_clk_en(11)",
                                             "sysconfig_spi_clk_div(1)",
                                             "W CR0",
                                             "R DR",
                                             "R DR",
                                             "R DR",
                                             "R DR",
                                             "R DR",
                                             "R DR",
                                             "R DR",
                                             "R DR",
                                             "W CR1"};
  EXPECT_EQ(log.calls(), expected);
  // The first write to CR0 is a whole one: mode bits, and SCR 0 until the search sets it.
  EXPECT_EQ(bus.accesses_to(CR0).front(), W(CR0, 0xC7));
  EXPECT_EQ(bus.value(CR0), 0xC7U | (179U << 8));
  EXPECT_EQ(bus.value(CPSR), 4U);
  EXPECT_EQ(bus.value(CR1), 2U);
}

TEST_F(SpiTest, ClockModeFlagsSetCpolAndCphaForAnyNonZeroValue) {
  struct Mode {
    std::uint8_t cpol, cpha;
    std::uint32_t bits;
  };
  for (const Mode m : {Mode{0, 0, 0x07}, Mode{1, 0, 0x47}, Mode{0, 1, 0x87}, Mode{1, 1, 0xC7},
                       Mode{0x80, 2, 0xC7}}) {
    spi_init(100, m.cpol, m.cpha);
    EXPECT_EQ(bus.value(CR0) & 0xFF, m.bits) << int(m.cpol) << "," << int(m.cpha);
  }
}

struct RateCase {
  std::uint32_t khz;
  std::uint32_t cpsr;
  std::uint32_t scr;
  std::uint32_t result;
};

std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.khz << " kHz"; }

class SpiRateTest : public SpiTest, public ::testing::WithParamInterface<RateCase> {};

// The smallest even prescaler, then the smallest SCR, whose rate does not exceed the request;
// below the slowest reachable rate the slowest setting and the result 1. A request so large that
// kHz * 1000 would wrap still means the fastest setting.
INSTANTIATE_TEST_SUITE_P(Rates, SpiRateTest,
                         ::testing::Values(RateCase{100, 4, 179, 100}, RateCase{400, 2, 89, 400},
                                           RateCase{8000, 2, 4, 8000}, RateCase{36000, 2, 0, 36000},
                                           RateCase{100000, 2, 0, 100000}, RateCase{7, 42, 244, 7},
                                           RateCase{2, 144, 249, 2}, RateCase{1, 255, 255, 1},
                                           RateCase{0, 255, 255, 1},
                                           RateCase{4294968, 2, 0, 4294968},
                                           RateCase{0xFFFFFFFF, 2, 0, 0xFFFFFFFF}));

TEST_P(SpiRateTest, SearchPicksThePrescalerAndSerialClockRate) {
  const auto [khz, cpsr, scr_value, result] = GetParam();
  EXPECT_EQ(spi_init(khz, 0, 1), result);
  EXPECT_EQ(bus.value(CPSR), cpsr);
  EXPECT_EQ(scr(bus.value(CR0)), scr_value);
  EXPECT_EQ(bus.value(CR0) & 0xFF, 0x87U);  // the mode bits stay as set before the search
  const std::uint32_t rate = 72000000 / (cpsr * (scr_value + 1));
  if (result != 1) {
    EXPECT_LE(rate, static_cast<std::uint64_t>(khz) * 1000);
  }
}

TEST_F(SpiTest, ExchangeWaitsForRoomAndIdleThenForTheFrameAndIdle) {
  // Busy with a full FIFO, then room but busy, then ready; after the write: busy, then a frame.
  bus.script(SR, {0x10, 0x12, 0x02, 0x16, 0x04});
  bus.script(DR, {0x1A5});  // the received frame, whatever was written
  EXPECT_EQ(spi_tx_rx(0x3C), 0xA5);
  const std::vector<Access> expected = {R(SR, 0x10), R(SR, 0x12), R(SR, 0x02), W(DR, 0x3C),
                                        R(SR, 0x16), R(SR, 0x04), R(DR, 0x1A5)};
  EXPECT_EQ(bus.log(), expected);
}

TEST_F(SpiTest, ConfigWordRestoresCr0ThenCpsrWithoutTouchingCr1) {
  spi_init(100, 1, 1);
  const std::uint32_t saved = spi_get_config();
  spi_init(8000, 0, 0);
  bus.clear_log();
  spi_set_config(saved);
  const std::vector<Access> expected = {W(CR0, 0xC7 | (179 << 8)), W(CPSR, 4)};
  EXPECT_EQ(bus.log(), expected);
  EXPECT_EQ(spi_get_config(), saved);
}

}  // namespace
}  // namespace velmo::test
