// Serial EEPROM driver over the real I2C primitives and a modelled controller: the bus frames of a
// read and a write, the ready poll, and the failure paths with an error callback that returns.
#include "devices/eeprom-i2c.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/i2c-hw.h"
#include "call-log.h"
#include "fake-bus.h"
#include "fake-i2c-controller.h"

namespace velmo::test {
namespace {

std::string repeat(const std::string& frame, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (out.empty() ? "" : " ") + frame;
  return out;
}

class EepromTest : public ::testing::Test {
 protected:
  EepromTest() {
    eeprom_init();
    i2c.clear_frames();
    bus.clear_log();
    log.clear();
    // Bus events join the log, so their order against error_set shows.
    bus.on_access([this](const Access&) {
      const std::string now = i2c.frames();
      if (now.size() > seen_) log.add("bus " + now.substr(seen_ == 0 ? 0 : seen_ + 1));
      seen_ = now.size();
    });
  }
  std::vector<std::string> errors() const { return log.starting_with("error_set"); }
  std::size_t delays() const { return log.starting_with("mdelay(1)").size(); }

  FakeBus bus;
  FakeI2cController i2c{bus};
  CallLog log;
  std::size_t seen_ = 0;
};

// Transfers that succeed: the ready poll until the device acknowledges, then the transfer, with
// a 1 ms wait after every byte and every STOP.
struct TransferCase {
  const char* name;
  bool write;
  std::uint16_t address;
  std::uint8_t value;     // written
  std::deque<bool> acks;  // the polls' acknowledges first; then every byte is acknowledged
  std::deque<std::uint8_t> rx;
  std::uint8_t read;  // what a read returns
  const char* frames;
  std::size_t delays;
};

std::ostream& operator<<(std::ostream& os, const TransferCase& c) { return os << c.name; }

class EepromTransferTest : public EepromTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(EepromTransferTest, PollsUntilReadyThenMakesTheTransfer) {
  const TransferCase& c = GetParam();
  i2c.acks = c.acks;
  i2c.rx = c.rx;
  if (c.write) {
    eeprom_write(c.address, c.value);
  } else {
    EXPECT_EQ(eeprom_read(c.address), c.read);
  }
  EXPECT_EQ(i2c.frames(), c.frames);
  EXPECT_TRUE(errors().empty());
  EXPECT_EQ(delays(), c.delays);
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, EepromTransferTest,
    ::testing::Values(TransferCase{"ReadOfAReadyDevicePollsOnceThenMakesARandomRead",
                                   false,
                                   0,
                                   0,
                                   {},
                                   {0x5A},
                                   0x5A,
                                   "S A0+ P S A0+ 00+ Sr A1+ r5A- P",
                                   2 + 5},
                      TransferCase{"WriteOfAReadyDevicePollsOnceThenMakesAByteWrite",
                                   true,
                                   0,
                                   5,
                                   {},
                                   {},
                                   0,
                                   "S A0+ P S A0+ 00+ 05+ P",
                                   2 + 4},
                      // Only the low byte of the address is sent.
                      TransferCase{"ReadSendsTheAddresssLowByte",
                                   false,
                                   0x1FF,
                                   0,
                                   {},
                                   {},
                                   0xFF,
                                   "S A0+ P S A0+ FF+ Sr A1+ rFF- P",
                                   2 + 5},
                      TransferCase{"WriteSendsTheAddresssLowByte",
                                   true,
                                   0x2FF,
                                   1,
                                   {},
                                   {},
                                   0,
                                   "S A0+ P S A0+ FF+ 01+ P",
                                   2 + 4},
                      TransferCase{"BusyDeviceIsPolledUntilItAcknowledges",
                                   true,
                                   7,
                                   9,
                                   {false, false, false},
                                   {},
                                   0,
                                   "S A0- P S A0- P S A0- P S A0+ P S A0+ 07+ 09+ P",
                                   4 * 2 + 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EepromTest, RestoresItsBusRateBeforeEveryTransfer) {
  i2c_set_config(36);  // another bus user's rate
  bus.clear_log();
  eeprom_read(0);
  const std::vector<Access>& accesses = bus.log();
  ASSERT_GE(accesses.size(), 2U);
  EXPECT_EQ(accesses[0], W(FakeI2cController::SCLL, 360));
  EXPECT_EQ(accesses[1], W(FakeI2cController::SCLH, 360));
}

TEST_F(EepromTest, AbsentDeviceIsPolled1001TimesThenReportsTheAddress) {
  i2c.ack_default = false;
  EXPECT_EQ(eeprom_read(0), 0);
  EXPECT_EQ(i2c.frames(), repeat("S A0- P", 1001) + " S A0- P");
  EXPECT_EQ(errors(), std::vector<std::string>{"error_set(1)"});

  i2c.clear_frames();
  seen_ = 0;
  eeprom_write(0, 1);
  EXPECT_EQ(i2c.frames(), repeat("S A0- P", 1002));
  EXPECT_EQ(errors().size(), 2U);
}

// A bus held low by a broken part: no START ever completes. Each START gives up after its limit
// and abandons the transfer itself, the ready poll ends at once, and the transfer's own START
// meets the same bus: code 1, as for a device that does not acknowledge its address. Nothing is
// put on the bus, DAT is never written (least of all with SI clear), and nothing follows the code.
TEST_F(EepromTest, HeldBusGivesUpEachStartWithoutTouchingDatAndRaisesCode1) {
  i2c.starts_before_hold = 0;
  for (const bool write : {false, true}) {
    bus.clear_log();
    log.clear();
    if (write) {
      eeprom_write(0, 1);
    } else {
      EXPECT_EQ(eeprom_read(0), 0);
    }
    EXPECT_EQ(i2c.frames(), "");
    EXPECT_EQ(errors(), std::vector<std::string>{"error_set(1)"});
    EXPECT_EQ(log.calls().back(), "error_set(1)");
    EXPECT_TRUE(bus.accesses_to(FakeI2cController::DAT).empty());
    EXPECT_EQ(i2c.dat_writes_with_si_clear, 0U);
    // Two STARTs (the poll's and the transfer's), each given up after its limit with STA
    // withdrawn and then STO and SI cleared, and the STOP's wait.
    EXPECT_EQ(bus.accesses_to(FakeI2cController::STAT).size(), 2 * I2C_START_POLLS);
    const std::vector<Access> conclr = bus.accesses_to(FakeI2cController::CONCLR);
    const std::vector<Access> give_up = {W(FakeI2cController::CONCLR, 0x08),
                                         W(FakeI2cController::CONCLR, 0x20),
                                         W(FakeI2cController::CONCLR, 0x08)};
    std::vector<Access> both = give_up;
    both.insert(both.end(), give_up.begin(), give_up.end());
    EXPECT_EQ(conclr, both);
    EXPECT_EQ(delays(), 2U);
  }
}

// The bus is held after the word address: the repeated START gives up, the controller, still
// master, sends the STOP that abandons the transfer, and code 1 follows; the read address byte is
// never written.
TEST_F(EepromTest, HeldBusAtTheRepeatedStartStopsAndRaisesCode1) {
  i2c.starts_before_hold = 2;
  EXPECT_EQ(eeprom_read(0x10), 0);
  EXPECT_EQ(i2c.frames(), "S A0+ P S A0+ 10+ P");
  EXPECT_EQ(errors(), std::vector<std::string>{"error_set(1)"});
  const std::vector<std::string>& calls = log.calls();
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[calls.size() - 3], "bus P");
  EXPECT_EQ(calls[calls.size() - 2], "mdelay(1)");
  EXPECT_EQ(calls.back(), "error_set(1)");
  EXPECT_EQ(i2c.dat_writes_with_si_clear, 0U);
  EXPECT_EQ(bus.accesses_to(FakeI2cController::DAT).size(), 3U);  // A0 for the poll, A0, 10
}

struct NackCase {
  const char* name;
  bool write;
  std::deque<bool> acks;  // the poll's acknowledge first
  const char* frames;
  unsigned error;
};

std::ostream& operator<<(std::ostream& os, const NackCase& c) { return os << c.name; }

class EepromNackTest : public EepromTest, public ::testing::WithParamInterface<NackCase> {};

INSTANTIATE_TEST_SUITE_P(
    Nacks, EepromNackTest,
    ::testing::Values(
        NackCase{"ReadAddress", false, {true, false}, "S A0+ P S A0- P", 1},
        NackCase{"ReadWordAddress", false, {true, true, false}, "S A0+ P S A0+ 10- P", 2},
        NackCase{
            "ReadReadAddress", false, {true, true, true, false}, "S A0+ P S A0+ 10+ Sr A1- P", 1},
        NackCase{"WriteAddress", true, {true, false}, "S A0+ P S A0- P", 1},
        NackCase{"WriteWordAddress", true, {true, true, false}, "S A0+ P S A0+ 10- P", 2},
        NackCase{"WriteData", true, {true, true, true, false}, "S A0+ P S A0+ 10+ 33- P", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The transfer ends with a STOP, then the code is raised; with a callback that returns the driver
// returns at once, a read with 0.
TEST_P(EepromNackTest, StopsThenRaisesTheCode) {
  const NackCase& c = GetParam();
  i2c.acks = c.acks;
  i2c.rx = {0x77};
  if (c.write) {
    eeprom_write(0x10, 0x33);
  } else {
    EXPECT_EQ(eeprom_read(0x10), 0);
  }
  EXPECT_EQ(i2c.frames(), c.frames);
  const std::vector<std::string>& calls = log.calls();
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls.back(), call_text("error_set(%u)", c.error));
  EXPECT_EQ(calls[calls.size() - 2], "mdelay(1)");  // the STOP's wait
  EXPECT_EQ(calls[calls.size() - 3], "bus P");
  EXPECT_EQ(errors().size(), 1U);
}

TEST_F(EepromTest, WriteProtectMakesNoTrafficAndDrivesNoPin) {
  eeprom_write_protect(0);
  eeprom_write_protect(1);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_TRUE(log.calls().empty());
}

}  // namespace
}  // namespace velmo::test
