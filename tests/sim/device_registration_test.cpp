// A device added to the board through its declaration alone: a small test block with one
// register, one interrupt line and a bus-log channel of its own. Nothing else in the simulator
// knows it, yet the board maps, gates, resets, snapshots and connects it, and its channel shows
// in the trace, the VCD and the live page's update.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "live/live-update.h"
#include "views/trace.h"
#include "views/vcd.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr int kBeaconClockBit = 13;  // off after reset (SYSAHBCLKCTRL resets to 0x485F)
// A slot and a line that no block of the chip uses (APB slot 10 is reserved, IRQ 51 is the
// brown-out detector's, which the board leaves out).
constexpr std::uint32_t kBeaconBase = 0x40028000;
constexpr unsigned kBeaconIrq = 51;

// The channel's format: the byte sent, and a pulse on its one wire.
class BeaconFormat final : public RecordFormat {
 public:
  std::string_view name() const override { return "beacon"; }
  std::string trace(const LogRecord& r) const override {
    return "sent " + std::to_string(r.fields[0]);
  }
  std::string label(const LogRecord& r) const override { return "b" + std::to_string(r.fields[0]); }
  std::vector<std::string_view> wires() const override { return {"BEACON"}; }
  void draw(const LogRecord& r, Waveform& pen) const override {
    pen.set(r.time, 0, false);
    pen.set(r.time + kTicksPerUs, 0, true);
  }
};

// DATA (0x0) logs the byte written; CTRL (0x4) bit 0 asserts the interrupt line.
class Beacon final : public CopyableDevice<Beacon>, public Peripheral {
 public:
  explicit Beacon(const DeviceContext& context)
      : scheduler_(&context.scheduler),
        entries_(&context.log.declare(std::make_shared<BeaconFormat>())) {}

  DeviceDeclaration declare() override {
    return {.name = "beacon",
            .blocks = {{kBeaconBase, 0x1000, this, kBeaconClockBit}},
            .interrupts = {{kBeaconIrq, &line_}}};
  }
  std::string_view name() const override { return "beacon"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override {
    if (offset == 0) return last_;
    if (offset == 4) return ctrl_;
    return std::nullopt;
  }
  bool write(std::uint32_t offset, std::uint32_t value) override {
    if (offset == 0) {
      last_ = value & 0xFF;
      entries_->push_back({scheduler_->now(), {last_}});
      return true;
    }
    if (offset == 4) {
      ctrl_ = value & 1;
      line_.set(ctrl_ != 0);
      return true;
    }
    return false;
  }
  void reset() override {
    last_ = 0;
    ctrl_ = 0;
  }

 private:
  Scheduler* scheduler_;
  std::vector<LogRecord>* entries_;
  InterruptLine line_;
  std::uint32_t last_ = 0;
  std::uint32_t ctrl_ = 0;
};

// The NVIC's side as a list of what it was told.
class RecordedLines final : public InterruptLines {
 public:
  void set_request(unsigned irq, bool asserted) override { requests.emplace_back(irq, asserted); }
  std::vector<std::pair<unsigned, bool>> requests;
};

BoardOptions with_beacon() {
  BoardOptions options;
  options.devices.push_back(
      [](const DeviceContext& context) { return std::make_unique<Beacon>(context); });
  return options;
}

class DeviceRegistration : public ::testing::Test {
 protected:
  void clock_on() { board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | 1u << kBeaconClockBit); }
  void send_at(Ticks t, std::uint32_t byte) {
    scheduler.advance_to(t);
    ASSERT_TRUE(board.write(kBeaconBase, byte));
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, with_beacon()};
};

TEST_F(DeviceRegistration, TheBlockIsMappedGatedByItsClockAndReset) {
  EXPECT_EQ(board.describe(kBeaconBase + 4), "beacon + 0x004");
  EXPECT_TRUE(board.write(kBeaconBase, 7)) << "claimed though gated";
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_EQ(diagnostics.reports()[0].message,
            "access to beacon + 0x000 with its clock off (SYSAHBCLKCTRL bit 13); reads give 0, "
            "writes are dropped");
  EXPECT_TRUE(log.records.at("beacon").entries.empty()) << "the write was dropped";

  clock_on();
  send_at(100, 0x41);
  EXPECT_EQ(board.read(kBeaconBase), 0x41u);
  EXPECT_EQ(board.peek(kBeaconBase), 0x41u);
  EXPECT_EQ(board.read(kBeaconBase + 8), std::nullopt) << "no register there";

  board.reset();
  clock_on();
  EXPECT_EQ(board.read(kBeaconBase), 0u) << "a chip reset reaches the device";
}

TEST_F(DeviceRegistration, ASnapshotOfTheBoardHoldsTheDevice) {
  clock_on();
  send_at(10, 1);
  const Board::State before = board.state();
  send_at(20, 2);
  board.restore(before);
  EXPECT_EQ(board.read(kBeaconBase), 1u);
}

TEST_F(DeviceRegistration, ItsLineReachesTheNvicOnceConnected) {
  clock_on();
  board.write(kBeaconBase + 4, 1);  // not yet connected: drives nothing
  RecordedLines nvic;
  board.connect_interrupts(nvic);
  board.write(kBeaconBase + 4, 1);
  board.write(kBeaconBase + 4, 0);
  EXPECT_EQ(nvic.requests,
            (std::vector<std::pair<unsigned, bool>>{{kBeaconIrq, true}, {kBeaconIrq, false}}));
}

TEST_F(DeviceRegistration, ItsChannelShowsInTheTraceTheVcdAndTheLivePage) {
  clock_on();
  send_at(72'000, 0x41);   // 1 ms
  send_at(144'000, 0x42);  // 2 ms

  const std::string trace = format_trace(log);
  EXPECT_NE(trace.find("    1.000000 ms  beacon sent 65\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("    2.000000 ms  beacon sent 66\n"), std::string::npos) << trace;

  // The board's nine signals keep their identifiers; the channel's wire comes after them.
  const std::string vcd = to_vcd(log);
  EXPECT_NE(vcd.find("$var wire 1 * BEACON $end\n"), std::string::npos) << vcd;
  EXPECT_NE(vcd.find("#1000000\n0*\n#1001000\n1*\n#2000000\n0*\n"), std::string::npos) << vcd;

  live::LiveUpdate update;
  update.events = log;
  const nlohmann::json j = nlohmann::json::parse(live::to_json(update));
  EXPECT_EQ(j["events"]["beacon"], nlohmann::json::parse("[[72000,65,0,0,0],[144000,66,0,0,0]]"));
  EXPECT_EQ(j["labels"]["beacon"], nlohmann::json::parse(R"([[72000,"b65"],[144000,"b66"]])"));

  // A lagging client's merged update keeps the newest entries of the channel too.
  live::LiveUpdate older;
  live::merge_into(older, update, 1);
  EXPECT_EQ(older.events.records.at("beacon").entries.size(), 1u);
  EXPECT_EQ(older.events.records.at("beacon").entries[0].fields[0], 0x42u);
  EXPECT_GE(older.events_dropped, 1u);
}

TEST_F(DeviceRegistration, ItsEntriesAreCountedCutAndWindowedLikeTheChipsOwn) {
  clock_on();
  send_at(72'000, 0x41);
  const BusLog::Positions first = log.positions();
  send_at(144'000, 0x42);
  EXPECT_EQ(log.size(), log.pins.size() + 2) << "every channel counts towards the log's limit";

  // What a live view gets after an update that saw the first entry.
  const BusLog since = entries_since(log, first);
  ASSERT_EQ(since.records.at("beacon").entries.size(), 1u);
  EXPECT_EQ(since.records.at("beacon").entries[0].fields[0], 0x42u);
  // The live page's VCD of a window: its entries, their times from the window's start.
  const BusLog window = time_window(log, 100'000, 200'000);
  ASSERT_EQ(window.records.at("beacon").entries.size(), 1u);
  EXPECT_EQ(window.records.at("beacon").entries[0].time, 44'000u);
  // A restore cuts the channel back, and knows a later point is ahead of what is left.
  const BusLog::Positions second = log.positions();
  log.truncate(first);
  EXPECT_EQ(log.records.at("beacon").entries.size(), 1u);
  EXPECT_TRUE(second.ahead_of(log.positions()));
  EXPECT_FALSE(first.ahead_of(log.positions()));
}

TEST(BoardInterruptLines, EachBlockGetsItsNumberFromTheUserManual) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  RecordedLines nvic;
  board.connect_interrupts(nvic);
  struct Line {
    const char* block;
    const InterruptLine& line;
    unsigned irq;
  };
  const Line lines[] = {
      {"i2c", board.i2c().interrupt, 40},     {"ssp0", board.ssp0().interrupt, 45},
      {"gpio0", board.gpio(0).interrupt, 56}, {"gpio1", board.gpio(1).interrupt, 55},
      {"gpio2", board.gpio(2).interrupt, 54}, {"gpio3", board.gpio(3).interrupt, 53}};
  for (const Line& l : lines) {
    EXPECT_TRUE(l.line.connected()) << l.block;
    EXPECT_EQ(l.line.irq(), l.irq) << l.block;
    l.line.raise();
    ASSERT_FALSE(nvic.requests.empty());
    EXPECT_EQ(nvic.requests.back(), std::make_pair(l.irq, true)) << l.block;
  }
}

// A device whose declaration does not fit the board is refused when the board is built.
struct BadDeclaration {
  const char* name;
  std::uint32_t base;
  std::uint32_t size;
  unsigned irq;
  const char* why;
};

class MisfitDevice final : public CopyableDevice<MisfitDevice>, public Peripheral {
 public:
  explicit MisfitDevice(BadDeclaration bad) : bad_(bad) {}
  DeviceDeclaration declare() override {
    return {.name = "misfit",
            .blocks = {{bad_.base, bad_.size, this}},
            .interrupts = {{bad_.irq, &line_}}};
  }
  std::string_view name() const override { return "misfit"; }
  std::optional<std::uint32_t> read(std::uint32_t) override { return 0u; }
  std::optional<std::uint32_t> peek(std::uint32_t) const override { return 0u; }
  bool write(std::uint32_t, std::uint32_t) override { return true; }
  void reset() override {}

 private:
  BadDeclaration bad_;
  InterruptLine line_;
};

class RefusedDeclaration : public ::testing::TestWithParam<BadDeclaration> {};

TEST_P(RefusedDeclaration, IsRefusedWithItsReason) {
  const BadDeclaration bad = GetParam();
  BoardOptions options;
  options.devices.push_back(
      [bad](const DeviceContext&) { return std::make_unique<MisfitDevice>(bad); });
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  try {
    Board board(scheduler, diagnostics, log, options);
    FAIL() << "built";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(bad.why), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Board, RefusedDeclaration,
    ::testing::Values(
        BadDeclaration{"OnTheI2cBlock", 0x40000000, 0x4000, 0, "overlaps another"},
        BadDeclaration{"OutsideTheApb", 0x10000000, 0x1000, 0, "must fill one APB"},
        BadDeclaration{"NotAtItsSlotsStart", 0x40028100, 0x100, 0, "must fill one APB"},
        BadDeclaration{"LargerThanItsSlot", 0x40028000, 0x8000, 0, "must fill one APB"},
        BadDeclaration{"BeyondTheLastLine", 0x40028000, 0x1000, 57, "no interrupt line 57"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BusLogChannels, ANameTheLogOrTheTraceUsesIsRefused) {
  struct Named final : RecordFormat {
    explicit Named(std::string_view n) : n_(n) {}
    std::string_view name() const override { return n_; }
    std::string trace(const LogRecord&) const override { return {}; }
    std::string label(const LogRecord&) const override { return {}; }
    std::string_view n_;
  };
  BusLog log;
  for (const std::string_view name : {"pins", "gpio", "i2c", "spi", "lcd", "irq", ""}) {
    EXPECT_THROW(log.declare(std::make_shared<Named>(name)), std::invalid_argument) << name;
  }
  EXPECT_NO_THROW(log.declare(std::make_shared<Named>("uart")));
}

}  // namespace
}  // namespace velmo::sim
