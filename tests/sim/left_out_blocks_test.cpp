// The blocks of the chip's memory map that no device models: where the map places each, the one
// report at the first access to each (naming the block and its base), reads of 0 and dropped
// writes, silence for slots no block of the chip has and for every slot a device claims, and a
// --strict run that ends at such an access as it does at a violation.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "board/chip-map.h"
#include "core/machine.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;

constexpr std::uint32_t kUsb = 0x40020000;
constexpr std::uint32_t kPmu = 0x40038000;
constexpr std::uint32_t kReserved = 0x40024000;  // APB slot 9

struct Place {
  std::uint32_t address;
  const char* block;  // nullptr: none
};

TEST(ChipMap, PlacesEachBlockInItsSlotAndNothingInTheReservedOnes) {
  const Place places[] = {
      {0x40000000, "I2C"},   {0x40004FFC, "WDT"},    {0x40008000, "UART"},
      {0x4001C000, "ADC"},   {kUsb, "USB"},          {kUsb + 0x3FFC, "USB"},
      {kReserved, nullptr},  {0x40034000, nullptr},  {kPmu + 4, "PMU"},
      {0x4003C000, "FMC"},   {0x40048030, "SYSCON"}, {0x40058000, nullptr},  // SSP1: not here
      {0x4007FFFC, nullptr}, {0x40080000, nullptr},  {0x3FFFFFFC, nullptr},
      {0x50000000, "GPIO0"}, {0x5003FFFC, "GPIO3"},  {0x50040000, nullptr},
  };
  for (const Place& p : places) {
    const ChipBlock* block = chip_block_at(p.address);
    if (p.block == nullptr) {
      EXPECT_EQ(block, nullptr) << std::hex << p.address << " is in " << block->name;
    } else {
      ASSERT_NE(block, nullptr) << std::hex << p.address;
      EXPECT_EQ(block->name, p.block) << std::hex << p.address;
    }
  }
  for (const ChipBlock& b : chip_blocks()) {
    EXPECT_EQ(chip_block_at(b.base), &b) << b.name;
    EXPECT_FALSE(b.manual.empty()) << b.name;
  }
}

class LeftOut : public ::testing::Test {
 protected:
  const std::vector<Report>& reports() const { return diagnostics.reports(); }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
};

TEST_F(LeftOut, TheFirstAccessToEachBlockIsOneReportNamingTheBlockAndItsBase) {
  EXPECT_EQ(board.read(kUsb + 4), 0u);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].severity, Severity::Unimplemented);
  EXPECT_TRUE(reports()[0].ends_strict);
  EXPECT_EQ(reports()[0].source, "chip");
  EXPECT_EQ(reports()[0].message,
            "USB (0x40020000) is not modelled: read of USB + 0x004; reads give 0, writes are "
            "dropped");
  // The block's other accesses say nothing more.
  EXPECT_TRUE(board.write(kUsb, 1));
  EXPECT_EQ(board.read(kUsb + 0x100), 0u);
  EXPECT_EQ(reports().size(), 1u);
  // Another block has its own report.
  EXPECT_TRUE(board.write(kPmu, 0x5));
  ASSERT_EQ(reports().size(), 2u);
  EXPECT_EQ(reports()[1].message,
            "PMU (0x40038000) is not modelled: write of 0x00000005 to PMU + 0x000; reads give 0, "
            "writes are dropped");
  EXPECT_EQ(board.describe(kPmu + 8), "PMU + 0x008");
}

TEST_F(LeftOut, AChipResetReportsTheNextAccessAgain) {
  (void)board.read(kUsb);
  board.reset();
  diagnostics.clear();
  (void)board.read(kUsb + 8);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_NE(reports()[0].message.find("read of USB + 0x008"), std::string::npos);
}

TEST_F(LeftOut, AReservedSlotHasNoRegisterAndNoBlockToName) {
  EXPECT_EQ(board.read(kReserved), std::nullopt);
  EXPECT_FALSE(board.write(kReserved, 1));
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(board.describe(kReserved), "0x40024000 (no block)");
}

TEST_F(LeftOut, BlocksWithAModelAreNeverReportedAsLeftOut) {
  for (const DeviceDeclaration& device : board.devices()) {
    for (const RegisterBlock& b : device.blocks) {
      (void)board.read(b.base);
      (void)board.read(b.base + b.size - 4);
    }
  }
  for (const Report& r : reports()) EXPECT_NE(r.source, "chip") << r.message;
}

// A device of a test's own in USB's slot, filling a quarter of it: the slot is claimed, so the
// rest of it is no left-out block but an address without a register.
class Stub final : public CopyableDevice<Stub>, public Peripheral {
 public:
  DeviceDeclaration declare() override {
    return {.name = "stub", .blocks = {{kUsb, 0x1000, this}}};
  }
  std::string_view name() const override { return "stub"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t) const override { return 7u; }
  bool write(std::uint32_t, std::uint32_t) override { return true; }
  void reset() override {}
};

TEST(LeftOutClaimed, ASlotThatADeviceClaimsIsNotReportedAsLeftOut) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  BoardOptions options;
  options.devices.push_back([](const DeviceContext&) { return std::make_unique<Stub>(); });
  Board board{scheduler, diagnostics, log, options};
  EXPECT_EQ(board.read(kUsb), 7u);
  EXPECT_EQ(board.read(kUsb + 0x1000), std::nullopt);
  EXPECT_TRUE(diagnostics.reports().empty());
}

// A program that reads USB's first register, then r5 = 1 and idles.
Image reads_usb() {
  ThumbProgram p;
  p.mov32(1, kUsb);
  p.ldr(0, 1);
  p.movs(5, 1);
  p.branch_to_self();
  return p.image();
}

struct StrictRun {
  bool strict;
  StopCause cause;
  std::uint32_t r5;
};

class LeftOutStrict : public ::testing::TestWithParam<StrictRun> {};

TEST_P(LeftOutStrict, StrictEndsTheRunAtTheAccessAndOtherwiseItGoesOn) {
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  Machine machine{board, scheduler, diagnostics, MachineOptions{.strict = GetParam().strict}};
  ASSERT_EQ(machine.reset(reads_usb()), std::nullopt);
  RunRequest request;
  request.until = kTicksPerMs;
  const Stop stop = machine.run(request);
  EXPECT_EQ(stop.cause, GetParam().cause) << stop.message;
  EXPECT_EQ(machine.read_register(CoreReg::R5), GetParam().r5);
  if (GetParam().strict) {
    EXPECT_EQ(stop.message,
              "strict: chip: USB (0x40020000) is not modelled: read of USB + 0x000; reads give "
              "0, writes are dropped");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, LeftOutStrict,
                         ::testing::Values(StrictRun{true, StopCause::Strict, 0},
                                           StrictRun{false, StopCause::Idle, 1}));

TEST(LeftOutStrictOnly, OtherUnimplementedReportsLeaveAStrictRunGoing) {
  // A byte load from the UART is not modelled (the models take words), yet not fatal.
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  Machine machine{board, scheduler, diagnostics, MachineOptions{.strict = true}};
  ThumbProgram p;
  p.mov32(1, 0x40048080);  // SYSAHBCLKCTRL, one byte of it
  p.raw(0x7808);           // ldrb r0, [r1]
  p.movs(5, 1);
  p.branch_to_self();
  ASSERT_EQ(machine.reset(p.image()), std::nullopt);
  RunRequest request;
  request.until = kTicksPerMs;
  const Stop stop = machine.run(request);
  EXPECT_EQ(stop.cause, StopCause::Idle) << stop.message;
  ASSERT_FALSE(diagnostics.reports().empty());
  EXPECT_EQ(diagnostics.reports()[0].severity, Severity::Unimplemented);
}

}  // namespace
}  // namespace velmo::sim
