// I2C master primitives: the register sequences, in one order with the waits and the calls into
// system control, and the result of a byte sent for each status code.
#include "bus/i2c-hw.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "call-log.h"
#include "fake-bus.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t CONSET = 0x40000000;
constexpr std::uint32_t STAT = 0x40000004;
constexpr std::uint32_t DAT = 0x40000008;
constexpr std::uint32_t SCLH = 0x40000010;
constexpr std::uint32_t SCLL = 0x40000014;
constexpr std::uint32_t CONCLR = 0x40000018;

const std::map<std::uint32_t, std::string> names = {{CONSET, "CONSET"}, {STAT, "STAT"},
                                                    {DAT, "DAT"},       {SCLH, "SCLH"},
                                                    {SCLL, "SCLL"},     {CONCLR, "CONCLR"}};

std::string R(std::uint32_t reg, std::uint32_t v) {
  return call_text("R %s 0x%X", names.at(reg).c_str(), v);
}
std::string W(std::uint32_t reg, std::uint32_t v) {
  return call_text("W %s 0x%X", names.at(reg).c_str(), v);
}

// Register accesses and calls to the fakes, in one sequence.
class I2cTest : public ::testing::Test {
 protected:
  I2cTest() {
    for (const auto& [addr, name] : names) bus.reg(addr);
    bus.on_access([this](const Access& a) {
      log.add(a.op == Op::Read ? R(a.addr, a.value) : W(a.addr, a.value));
    });
  }
  FakeBus bus;
  CallLog log;
};

struct RateCase {
  std::uint32_t khz;
  std::uint32_t scl_count;
};

std::ostream& operator<<(std::ostream& os, const RateCase& c) { return os << c.khz << " kHz"; }

class I2cInitTest : public I2cTest, public ::testing::WithParamInterface<RateCase> {};

// 100, 400 and 1000 kHz as computed; 0 takes the slowest setting instead of dividing by zero; a
// rate whose half period falls below 4 cycles, and one so large that kHz * 1000 would wrap, are
// held at the controller's minimum of 4.
INSTANTIATE_TEST_SUITE_P(Rates, I2cInitTest,
                         ::testing::Values(RateCase{100, 360}, RateCase{400, 90},
                                           RateCase{1000, 36}, RateCase{1, 36000},
                                           RateCase{0, 0xFFFF}, RateCase{9000, 4},
                                           RateCase{20000, 4}, RateCase{4294968, 4},
                                           RateCase{0xFFFFFFFF, 4}));

TEST_P(I2cInitTest, ResetsClocksWiresAndEnablesTheControllerAtTheRate) {
  const auto [khz, count] = GetParam();
  EXPECT_EQ(i2c_init(khz), khz);
  const std::vector<std::string> expected = {"sysconfig_peripheral_reset(1)",
                                             "sysconfig_clk_en(5)",
                                             "ioconfig_i2c_en()",
                                             W(CONCLR, 0x6C),
                                             W(SCLL, count),
                                             W(SCLH, count),
                                             W(CONSET, 0x40)};
  EXPECT_EQ(log.calls(), expected);
  EXPECT_EQ(i2c_get_config(), count);
}

TEST_F(I2cTest, StartWaitsForTheStartOrRepeatedStartStatusOnly) {
  for (std::uint32_t done : {0x08U, 0x10U}) {
    log.clear();
    bus.reg(CONSET, 0x44);
    bus.script(STAT, {0xF8, 0x18, 0x28, 0x00, done});
    EXPECT_EQ(i2c_start(), 0);
    const std::vector<std::string> expected = {W(CONCLR, 0x08), R(CONSET, 0x44), W(CONSET, 0x64),
                                               R(STAT, 0xF8),   R(STAT, 0x18),   R(STAT, 0x28),
                                               R(STAT, 0x00),   R(STAT, done)};
    EXPECT_EQ(log.calls(), expected);
  }
}

// The START that shows on the last allowed status read still counts.
TEST_F(I2cTest, StartShownOnTheLastAllowedReadCounts) {
  std::vector<std::uint32_t> statuses(I2C_START_POLLS - 1, 0xF8);
  statuses.push_back(0x08);
  bus.script(STAT, statuses);
  EXPECT_EQ(i2c_start(), 0);
  EXPECT_EQ(log.starting_with("R STAT").size(), I2C_START_POLLS);
  EXPECT_EQ(log.calls().back(), R(STAT, 0x08));
}

// A bus held low never shows the START. After its limit the wait gives up with 1 and abandons the
// transfer: STA withdrawn first (STO with STA pending would force a START onto the held bus), then
// STO and SI cleared as for a STOP. DAT, which may only be touched while SI is set, never is.
TEST_F(I2cTest, StartGivesUpAfterItsLimitAndAbandonsTheTransferWithoutTouchingDat) {
  bus.reg(CONSET, 0x40).reg(STAT, 0xF8);
  bus.on_write(CONCLR, [this](std::uint32_t written, std::uint32_t) {
    bus.reg(CONSET, bus.value(CONSET) & ~(written & ~0x10U));  // STO cannot be cleared
    return written;
  });
  EXPECT_EQ(i2c_start(), 1);
  const std::vector<std::string>& calls = log.calls();
  ASSERT_EQ(calls.size(), 3 + I2C_START_POLLS + 5);
  const std::vector<std::string> before = {W(CONCLR, 0x08), R(CONSET, 0x40), W(CONSET, 0x60)};
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 3), before);
  EXPECT_EQ(log.starting_with("R STAT").size(), I2C_START_POLLS);
  const std::vector<std::string> after = {W(CONCLR, 0x20), R(CONSET, 0x40), W(CONSET, 0x50),
                                          W(CONCLR, 0x08), "mdelay(1)"};
  EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()), after);
  EXPECT_TRUE(bus.accesses_to(DAT).empty());
}

struct StatusCase {
  std::uint32_t status;
  std::uint8_t result;
};

std::ostream& operator<<(std::ostream& os, const StatusCase& c) {
  return os << "status 0x" << std::hex << c.status;
}

class I2cWriteTest : public I2cTest, public ::testing::WithParamInterface<StatusCase> {};

INSTANTIATE_TEST_SUITE_P(Statuses, I2cWriteTest,
                         ::testing::Values(StatusCase{0x08, 1}, StatusCase{0x10, 1},
                                           StatusCase{0x18, 0}, StatusCase{0x20, 1},
                                           StatusCase{0x28, 0}, StatusCase{0x30, 1},
                                           StatusCase{0x38, 1}, StatusCase{0x40, 0},
                                           StatusCase{0x48, 1}, StatusCase{0x50, 0},
                                           StatusCase{0x58, 1}, StatusCase{0x00, 1},
                                           StatusCase{0xF8, 1},
                                           // only the low byte of STAT is the status
                                           StatusCase{0x128, 0}, StatusCase{0x130, 1}));

TEST_P(I2cWriteTest, SendsTheByteWaitsAndReportsTheAcknowledge) {
  const auto [status, result] = GetParam();
  bus.reg(STAT, status);
  EXPECT_EQ(i2c_write(0x5A), result);
  const std::vector<std::string> expected = {W(DAT, 0x5A), W(CONCLR, 0x38), "mdelay(1)",
                                             R(STAT, status)};
  EXPECT_EQ(log.calls(), expected);
}

TEST_F(I2cTest, ReadWithoutAcknowledgeClearsAaAndNeverSetsIt) {
  bus.reg(DAT, 0x1A5);
  EXPECT_EQ(i2c_read(0), 0xA5);
  const std::vector<std::string> expected = {W(CONCLR, 0x04), W(CONCLR, 0x08), "mdelay(1)",
                                             R(DAT, 0x1A5), W(CONCLR, 0x08)};
  EXPECT_EQ(log.calls(), expected);
}

TEST_F(I2cTest, ReadWithAcknowledgeSetsAaByReadModifyWrite) {
  bus.reg(CONSET, 0x48).reg(DAT, 0x3C);
  EXPECT_EQ(i2c_read(2), 0x3C);  // any non-zero flag acknowledges
  const std::vector<std::string> expected = {R(CONSET, 0x48), W(CONSET, 0x4C), W(CONCLR, 0x08),
                                             "mdelay(1)",     R(DAT, 0x3C),    W(CONCLR, 0x08)};
  EXPECT_EQ(log.calls(), expected);
}

TEST_F(I2cTest, StopSetsStoThenReleasesTheControllerAndWaits) {
  bus.reg(CONSET, 0x48);
  i2c_stop();
  const std::vector<std::string> expected = {R(CONSET, 0x48), W(CONSET, 0x58), W(CONCLR, 0x08),
                                             "mdelay(1)"};
  EXPECT_EQ(log.calls(), expected);
}

TEST_F(I2cTest, ConfigWordIsTheSclCountWrittenIntoBothHalves) {
  bus.reg(SCLL, 0x12345).reg(SCLH, 77);
  EXPECT_EQ(i2c_get_config(), 0x2345);
  log.clear();
  i2c_set_config(360);
  const std::vector<std::string> expected = {W(SCLL, 360), W(SCLH, 360)};
  EXPECT_EQ(log.calls(), expected);
}

}  // namespace
}  // namespace velmo::test
