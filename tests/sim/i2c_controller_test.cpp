#include "models/i2c-controller.h"
#include "models/i2c-fault.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace velmo::sim {
namespace {

using C = I2cController;

// A device that answers as told and records what it saw.
class ScriptedTarget : public I2cTarget {
 public:
  std::uint8_t address7 = 0x50;
  bool ack_writes = true;
  std::deque<std::uint8_t> to_send;
  std::vector<std::string> seen;

  void start() override { seen.push_back("S"); }
  bool address(std::uint8_t a, bool read) override {
    seen.push_back(std::string(read ? "R" : "W") + std::to_string(a));
    return a == address7;
  }
  bool write(std::uint8_t byte) override {
    seen.push_back("w" + std::to_string(byte));
    return ack_writes;
  }
  std::uint8_t read(bool master_acks) override {
    seen.push_back(master_acks ? "r+" : "r-");
    const std::uint8_t b = to_send.empty() ? 0xFF : to_send.front();
    if (!to_send.empty()) to_send.pop_front();
    return b;
  }
  void stop() override { seen.push_back("P"); }
  I2cLineFault line_fault() const override { return fault_next; }
  bool holds_sda_low() const override { return sda_low; }

  I2cLineFault fault_next = I2cLineFault::None;  // what every byte meets on the wires
  bool sda_low = false;
};

// 100 kHz at a 72 MHz peripheral clock: SCLH = SCLL = 360 ticks.
constexpr Ticks kHalf = 360;
constexpr Ticks kByte = 9 * 2 * kHalf;

class I2cControllerTest : public ::testing::Test {
 protected:
  I2cControllerTest() {
    i2c.attach(device);
    i2c.write(C::SCLH, kHalf);
    i2c.write(C::SCLL, kHalf);
    i2c.write(C::CONSET, C::I2EN);
  }
  std::uint32_t stat() { return *i2c.read(C::STAT); }
  // Runs time on to the step's end and checks that SI rises exactly then, not a tick before.
  void expect_si_after(Ticks duration, std::uint32_t status) {
    const Ticks at = scheduler.now() + duration;
    scheduler.advance_to(at - 1);
    EXPECT_FALSE(i2c.si()) << "SI early";
    EXPECT_EQ(stat(), 0xF8u) << "a step is under way";
    scheduler.advance_to(at);
    EXPECT_TRUE(i2c.si()) << "SI late";
    EXPECT_EQ(stat(), status);
  }
  // The firmware's primitives, register for register.
  void start() {
    i2c.write(C::CONCLR, C::SI);
    i2c.write(C::CONSET, *i2c.read(C::CONSET) | C::STA);
  }
  void send(std::uint8_t byte) {
    i2c.write(C::DAT, byte);
    i2c.write(C::CONCLR, 0x38);
  }
  void receive(bool ack) {
    if (ack) {
      i2c.write(C::CONSET, *i2c.read(C::CONSET) | C::AA);
    } else {
      i2c.write(C::CONCLR, C::AA);
    }
    i2c.write(C::CONCLR, C::SI);
  }
  void stop() {
    i2c.write(C::CONSET, *i2c.read(C::CONSET) | C::STO);
    i2c.write(C::CONCLR, C::SI);
  }
  void expect_stop_done() {
    const Ticks at = scheduler.now() + 2 * kHalf;
    scheduler.advance_to(at - 1);
    EXPECT_TRUE(*i2c.read(C::CONSET) & C::STO);
    scheduler.advance_to(at);
    EXPECT_FALSE(*i2c.read(C::CONSET) & C::STO) << "STOP clears STO";
    EXPECT_FALSE(i2c.si());
    EXPECT_EQ(stat(), 0xF8u);
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  C i2c{scheduler, diagnostics, log, [] { return Ticks{1}; }};
  ScriptedTarget device;
};

TEST_F(I2cControllerTest, WriteGoesThroughStartAddressDataStopWithTheirBusTimes) {
  start();
  expect_si_after(kHalf, 0x08);
  send(0xA0);
  expect_si_after(kByte, 0x18);
  send(0x07);
  expect_si_after(kByte, 0x28);
  stop();
  expect_stop_done();

  EXPECT_EQ(device.seen, (std::vector<std::string>{"S", "W80", "w7", "P"}));
  ASSERT_EQ(log.i2c.size(), 4u);
  EXPECT_EQ(log.i2c[0].kind, I2cEvent::Kind::Start);
  EXPECT_EQ(log.i2c[0].end - log.i2c[0].begin, kHalf);
  EXPECT_EQ(log.i2c[1].value, 0xA0);
  EXPECT_TRUE(log.i2c[1].acked);
  EXPECT_EQ(log.i2c[1].end - log.i2c[1].begin, kByte);
  EXPECT_EQ(log.i2c[1].scl_high, kHalf);
  EXPECT_EQ(log.i2c[3].kind, I2cEvent::Kind::Stop);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));
}

TEST_F(I2cControllerTest, RandomReadWithRepeatedStartInTheFirmwaresOrder) {
  device.to_send = {0x5A};
  start();
  expect_si_after(kHalf, 0x08);
  send(0xA0);
  expect_si_after(kByte, 0x18);
  send(0x00);
  expect_si_after(kByte, 0x28);
  // SI is cleared before STA is set; the controller still takes the repeated START because it
  // picks its next step one SCL low time after SI was cleared.
  start();
  expect_si_after(kHalf + 2 * kHalf, 0x10);
  send(0xA1);
  expect_si_after(kByte, 0x40);
  receive(false);
  expect_si_after(kByte, 0x58);
  EXPECT_EQ(*i2c.read(C::DAT), 0x5Au);
  i2c.write(C::CONCLR, C::SI);  // the firmware clears SI once more before its STOP
  scheduler.advance_to(scheduler.now() + 1'000);
  EXPECT_EQ(stat(), 0x58u) << "nothing to do in 0x58 without STA or STO";
  stop();
  expect_stop_done();

  EXPECT_EQ(device.seen, (std::vector<std::string>{"S", "W80", "w0", "S", "R80", "r-", "P"}));
  EXPECT_EQ(log.i2c[3].kind, I2cEvent::Kind::RepeatedStart);
  EXPECT_FALSE(log.i2c[5].from_master);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));
}

TEST_F(I2cControllerTest, ReadWithAcknowledgeGives0x50AndTheNextByte) {
  device.to_send = {0x11, 0x22};
  start();
  expect_si_after(kHalf, 0x08);
  send(0xA1);
  expect_si_after(kByte, 0x40);
  receive(true);
  expect_si_after(kByte, 0x50);
  EXPECT_EQ(*i2c.read(C::DAT), 0x11u);
  receive(false);
  expect_si_after(kByte, 0x58);
  EXPECT_EQ(*i2c.read(C::DAT), 0x22u);
  EXPECT_EQ(device.seen, (std::vector<std::string>{"S", "R80", "r+", "r-"}));
}

struct NackCase {
  const char* name;
  std::uint8_t address_byte;
  bool device_present;
  bool ack_writes;
  std::uint32_t address_status;
  std::uint32_t data_status;  // 0: no data byte follows
};

class I2cNackTest : public I2cControllerTest, public ::testing::WithParamInterface<NackCase> {};

TEST_P(I2cNackTest, StatusCodeOfTheUnacknowledgedByte) {
  const NackCase& c = GetParam();
  if (!c.device_present) device.address7 = 0x51;
  device.ack_writes = c.ack_writes;
  start();
  expect_si_after(kHalf, 0x08);
  send(c.address_byte);
  expect_si_after(kByte, c.address_status);
  if (c.data_status != 0) {
    send(0x42);
    expect_si_after(kByte, c.data_status);
  }
  stop();
  expect_stop_done();
  EXPECT_FALSE(log.i2c.back().acked && log.i2c.back().kind == I2cEvent::Kind::Byte);
}

INSTANTIATE_TEST_SUITE_P(EachNack, I2cNackTest,
                         ::testing::Values(NackCase{"SlaWNack", 0xA0, false, true, 0x20, 0},
                                           NackCase{"DataNack", 0xA0, true, false, 0x18, 0x30},
                                           NackCase{"SlaRNack", 0xA1, false, true, 0x48, 0},
                                           NackCase{"DataAfterSlaWNack", 0xA0, false, true, 0x20,
                                                    0x30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(I2cControllerTest, BusTimesFollowSclhAndScllAndThePeripheralClock) {
  C slow{scheduler, diagnostics, log, [] { return Ticks{6}; }};  // 12 MHz
  slow.attach(device);
  slow.write(C::SCLH, 10);
  slow.write(C::SCLL, 30);
  slow.write(C::CONSET, C::I2EN | C::STA);
  scheduler.advance_to(6 * 10 - 1);
  EXPECT_FALSE(slow.si());
  scheduler.advance_to(6 * 10);
  ASSERT_TRUE(slow.si());
  slow.write(C::DAT, 0xA0);
  slow.write(C::CONCLR, C::SI | C::STA);
  const Ticks cleared = scheduler.now();
  scheduler.advance_to(cleared + 9 * 6 * 40 - 1);
  EXPECT_FALSE(slow.si());
  scheduler.advance_to(cleared + 9 * 6 * 40);
  EXPECT_TRUE(slow.si());
  EXPECT_EQ(*slow.read(C::STAT), 0x18u);
}

TEST_F(I2cControllerTest, DatWrittenWhileSiIsClearIsAViolation) {
  i2c.write(C::DAT, 0xA0);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
}

TEST_F(I2cControllerTest, NothingHappensWhileTheInterfaceIsDisabled) {
  i2c.write(C::CONCLR, C::I2EN);
  i2c.write(C::CONSET, C::STA);
  scheduler.advance_to(10'000);
  EXPECT_FALSE(i2c.si());
  EXPECT_EQ(stat(), 0xF8u);
  i2c.write(C::CONSET, C::I2EN);  // enabling with STA pending starts at once
  expect_si_after(kHalf, 0x08);
}

TEST_F(I2cControllerTest, ResetValuesAndUnclaimedOffsets) {
  EXPECT_EQ(*i2c.read(C::STAT), 0xF8u);
  i2c.reset();
  EXPECT_EQ(*i2c.read(C::SCLH), 4u);
  EXPECT_EQ(*i2c.read(C::SCLL), 4u);
  EXPECT_EQ(*i2c.read(C::CONSET), 0u);
  EXPECT_FALSE(i2c.read(0x040).has_value());
  EXPECT_FALSE(i2c.write(0x040, 0));
}

}  // namespace
}  // namespace velmo::sim

namespace velmo::sim {
namespace {

// A bus error in a byte: SI with 0x00; the firmware's STOP then only clears STO (the block is a
// not-addressed slave and puts no STOP on the bus), and the next START works.
TEST_F(I2cControllerTest, BusErrorGivesStatus0x00AndStoRecoversWithoutAStop) {
  start();
  expect_si_after(kHalf, 0x08);
  send(0xA0);
  expect_si_after(kByte, 0x18);
  device.fault_next = I2cLineFault::BusError;
  send(0x07);
  expect_si_after(kByte, 0x00);
  device.fault_next = I2cLineFault::None;
  stop();
  scheduler.advance_to(scheduler.now() + 10 * kByte);
  EXPECT_FALSE(*i2c.read(C::CONSET) & C::STO);
  EXPECT_FALSE(i2c.si());
  EXPECT_EQ(stat(), 0xF8u);
  for (const I2cEvent& e : log.i2c) EXPECT_NE(e.kind, I2cEvent::Kind::Stop) << "no STOP on the bus";
  start();
  expect_si_after(kHalf, 0x08);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));
}

// Arbitration lost: SI with 0x38; SI cleared with STA set makes a START once the bus is free,
// with STA clear the block lets the bus go.
TEST_F(I2cControllerTest, ArbitrationLostGivesStatus0x38AndStaStartsAgain) {
  start();
  expect_si_after(kHalf, 0x08);
  device.fault_next = I2cLineFault::ArbitrationLost;
  send(0xA0);
  expect_si_after(kByte, 0x38);
  device.fault_next = I2cLineFault::None;
  i2c.write(C::CONSET, *i2c.read(C::CONSET) | C::STA);
  i2c.write(C::CONCLR, C::SI);
  scheduler.advance_to(scheduler.now() + kHalf);  // the SCL low period before the next step
  expect_si_after(kHalf, 0x08);

  device.fault_next = I2cLineFault::ArbitrationLost;
  send(0xA0);
  expect_si_after(kByte, 0x38);
  i2c.write(C::CONCLR, C::SI);
  scheduler.advance_to(scheduler.now() + 10 * kByte);
  EXPECT_FALSE(i2c.si());
  EXPECT_EQ(stat(), 0xF8u);
}

// SDA held low by a broken part: the bus is never free, so no START is made and SI never rises;
// clearing STA gives up the wait.
TEST_F(I2cControllerTest, SdaHeldLowMeansAStartThatNeverCompletes) {
  device.sda_low = true;
  start();
  scheduler.advance_to(scheduler.now() + 100 * kByte);
  EXPECT_FALSE(i2c.si());
  EXPECT_EQ(stat(), 0xF8u);
  EXPECT_TRUE(log.i2c.empty());
  EXPECT_TRUE(device.seen.empty());
  i2c.write(C::CONCLR, C::STA);
  device.sda_low = false;
  start();
  expect_si_after(kHalf, 0x08);
}

TEST(I2cFaultText, ParsesAndDescribesEveryKind) {
  for (const char* text :
       {"absent", "busy:3", "nack:2", "nack:1@4", "bus-error:0@2", "arb-lost:3", "sda-low"}) {
    EXPECT_EQ(describe(parse_i2c_fault(text)), text);
  }
  for (const char* bad : {"bus-error", "bus-error:x", "arb-lost:1@", "sda-high", "nack:-1"}) {
    EXPECT_THROW(parse_i2c_fault(bad), std::invalid_argument) << bad;
  }
}

// CONSET bits 1:0 must not be written 1: a violation. CONCLR's reserved bits 4 and 7 are only
// reserved, so a write of them (the firmware's CONCLR = 0x38) is a note and changes nothing.
TEST_F(I2cControllerTest, ReservedControlBits) {
  i2c.write(C::CONCLR, 0x38);
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_EQ(diagnostics.reports()[0].severity, Severity::Note);
  EXPECT_NE(diagnostics.reports()[0].message.find("not a fault"), std::string::npos);
  EXPECT_EQ(*i2c.read(C::CONSET), C::I2EN);
  i2c.write(C::CONSET, C::I2EN | 0x1);
  EXPECT_TRUE(diagnostics.has(Severity::Violation));
}

}  // namespace
}  // namespace velmo::sim
