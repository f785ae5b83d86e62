// GPIO by pin code: iocon_map, the GPIO function, level before direction, and invalid codes.
#include "chip/gpio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/ioconfig.h"
#include "fake-bus.h"

namespace velmo::test {
namespace {

// Bit 6 of this register is the GPIO clock: GpioInit expects 0x1001F to become 0x1005F, which adds
// only 0x40.
constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080;
constexpr std::uint32_t IOCON = 0x40044000;
// Bits 4, 6 and 7, all above the low bits that choose the pin function. Registers are seeded with
// them so that a write that drops its neighbours shows up.
constexpr std::uint32_t OTHER_BITS = 0xD0;

// Ports lie 0x10000 apart, so port 3 gives 0x50033FFC here and 0x50038000 for the direction.
std::uint32_t data_reg(int port) { return 0x50000000 + port * 0x10000 + 0x3FFC; }
std::uint32_t dir_reg(int port) { return 0x50000000 + port * 0x10000 + 0x8000; }

// The IOCON register of every pin, from the user manual's register list (0 = none).
struct PinRegister {
  // Port in the high hex digit, pin in the low one: 0x2B is P2_11.
  int pin;
  std::uint32_t reg;
  // The function number that selects GPIO is not the same for every pin: it is 1 for P0_0, P0_10,
  // P0_11 and P1_0 to P1_3, and 0 for the rest.
  std::uint32_t gpio_func;
};

const std::vector<PinRegister>& pin_registers() {
  static const std::vector<PinRegister> pins = {
      {0x00, 0x4004400C, 1}, {0x01, 0x40044010, 0}, {0x02, 0x4004401C, 0}, {0x03, 0x4004402C, 0},
      {0x04, 0x40044030, 0}, {0x05, 0x40044034, 0}, {0x06, 0x4004404C, 0}, {0x07, 0x40044050, 0},
      {0x08, 0x40044060, 0}, {0x09, 0x40044064, 0}, {0x0A, 0x40044068, 1}, {0x0B, 0x40044074, 1},
      {0x10, 0x40044078, 1}, {0x11, 0x4004407C, 1}, {0x12, 0x40044080, 1}, {0x13, 0x40044090, 1},
      {0x14, 0x40044094, 0}, {0x15, 0x400440A0, 0}, {0x16, 0x400440A4, 0}, {0x17, 0x400440A8, 0},
      {0x18, 0x40044014, 0}, {0x19, 0x40044038, 0}, {0x1A, 0x4004406C, 0}, {0x1B, 0x40044098, 0},
      {0x20, 0x40044008, 0}, {0x21, 0x40044028, 0}, {0x22, 0x4004405C, 0}, {0x23, 0x4004408C, 0},
      {0x24, 0x40044040, 0}, {0x25, 0x40044044, 0}, {0x26, 0x40044000, 0}, {0x27, 0x40044020, 0},
      {0x28, 0x40044024, 0}, {0x29, 0x40044054, 0}, {0x2A, 0x40044058, 0}, {0x2B, 0x40044070, 0},
      {0x30, 0x40044084, 0}, {0x31, 0x40044088, 0}, {0x32, 0x4004409C, 0}, {0x33, 0x400440AC, 0},
  };
  return pins;
}

TEST(GpioEnablePin, WritesTheGpioFunctionIntoEachPinsRegister) {
  for (const PinRegister& p : pin_registers()) {
    FakeBus bus;
    // The seed holds function 2, which no row expects, so both outcomes are visible: 0xD2 must
    // become 0xD1 for pin 0x00 and 0xD0 for pin 0x01. Only this pin's register is declared, so
    // touching another one fails.
    bus.reg(p.reg, OTHER_BITS | 0x2);
    gpio_enable_pin(p.pin);
    EXPECT_EQ(bus.log(),
              (std::vector<Access>{R(p.reg, OTHER_BITS | 0x2), W(p.reg, OTHER_BITS | p.gpio_func)}))
        << "pin 0x" << std::hex << p.pin;
  }
}

// P3_4 to P3_11 have no register; codes outside ports 0-3 and pins 0-11 are ignored. The bus
// declares nothing, so any access fails.
TEST(GpioEnablePin, MakesNoAccessForPinsWithoutARegisterOrInvalidCodes) {
  for (const int pin : {0x34, 0x37, 0x3B, 0x0C, 0x0F, 0x3C, 0x3F, 0x40, 0x4B, 0xFF, -1}) {
    FakeBus bus;
    gpio_enable_pin(pin);
    EXPECT_TRUE(bus.log().empty()) << "pin " << pin;
  }
}

TEST(GpioEnablePin, UsesOnlyTheLowByteOfTheCode) {
  FakeBus bus;
  bus.reg(0x40044084, 0x1);
  // The low byte is 0x30. The seed of 1 makes the expected function 0 a visible change.
  gpio_enable_pin(0x130);  // P3_0
  EXPECT_EQ(bus.value(0x40044084), 0x0U);
}

// gpio_set_pin from a port's data and direction as they stand: the data register's bit first,
// then the direction's, each read and written back with the other bits kept.
struct SetPinCase {
  // Also becomes the test name's suffix, so it must be unique and hold only letters, digits or
  // underscores.
  const char* name;
  int port;
  std::uint32_t data;  // before
  std::uint32_t dir;
  int pin;
  std::uint8_t value;
  std::uint32_t data_after;
  std::uint32_t dir_after;
};
// GoogleTest finds this through the argument's namespace, so it must stay beside SetPinCase.
void PrintTo(const SetPinCase& c, std::ostream* os) { *os << c.name; }

class GpioSetPinLevels : public ::testing::TestWithParam<SetPinCase> {};

TEST_P(GpioSetPinLevels, WritesTheLevelBeforeMakingThePinAnOutput) {
  const SetPinCase& c = GetParam();
  FakeBus bus;
  bus.reg(data_reg(c.port), c.data).reg(dir_reg(c.port), c.dir);
  gpio_set_pin(c.pin, c.value);
  EXPECT_EQ(bus.log(),
            (std::vector<Access>{R(data_reg(c.port), c.data), W(data_reg(c.port), c.data_after),
                                 R(dir_reg(c.port), c.dir), W(dir_reg(c.port), c.dir_after)}));
}

// The second row sets pin 10 of port 1, mask 0x400: direction 0x100 becomes 0x500. Its value 0x80
// has bit 0 clear, so a driver that used only that bit would wrongly drive low.
INSTANTIATE_TEST_SUITE_P(Levels, GpioSetPinLevels,
                         ::testing::Values(
                             // The reset state: input, reads high.
                             SetPinCase{"LowFromReset", 3, 0xFFF, 0x0, 0x30, 0, 0xFFE, 0x1},
                             SetPinCase{"AnyNonZeroValueDrivesHigh", 1, 0x0, 0x100, 0x1A, 0x80,
                                        0x400, 0x500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GpioSetPin, DirectionOutputLeavesTheSameStateAndRepeatingChangesNothing) {
  FakeBus set_bus;
  set_bus.reg(data_reg(2), 0x5).reg(dir_reg(2), 0x3);
  gpio_set_pin(0x2B, 1);
  // Copied before the repeat, because the log goes on growing; it proves that the first call alone
  // reached the final state.
  const std::vector<Access> once = set_bus.writes();
  gpio_set_pin(0x2B, 1);

  FakeBus out_bus;
  out_bus.reg(data_reg(2), 0x5).reg(dir_reg(2), 0x3);
  gpio_direction_output(0x2B, 1);
  gpio_direction_output(0x2B, 1);

  // Compares reads as well as writes, in order, over both calls.
  EXPECT_EQ(out_bus.log(), set_bus.log());
  // Pin 11 is mask 0x800, so 0x5 becomes 0x805 and the direction 0x3 becomes 0x803.
  EXPECT_EQ(set_bus.value(data_reg(2)), 0x805U);
  EXPECT_EQ(set_bus.value(dir_reg(2)), 0x803U);
  EXPECT_EQ(once, (std::vector<Access>{W(data_reg(2), 0x805), W(dir_reg(2), 0x803)}));
}

TEST(GpioSetPin, IgnoresInvalidCodes) {
  for (const int pin : {0x0C, 0x3F, 0x40, 0xF0, 0xFF, -1}) {
    FakeBus bus;  // nothing declared: any access fails
    gpio_set_pin(pin, 1);
    gpio_direction_output(pin, 0);
    EXPECT_TRUE(bus.log().empty()) << "pin " << pin;
  }
}

TEST(GpioInit, TurnsTheGpioClockOnAndRepeatingChangesNothing) {
  FakeBus bus;
  bus.reg(SYSAHBCLKCTRL, 0x1001F);
  gpio_init();
  // The repeat still reads and writes the register, but with an unchanged value.
  gpio_init();
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(SYSAHBCLKCTRL, 0x1001F), W(SYSAHBCLKCTRL, 0x1005F),
                                            R(SYSAHBCLKCTRL, 0x1005F), W(SYSAHBCLKCTRL, 0x1005F)}));
}

TEST(GpioEnablePin, TheLastOfSpiAndGpioWinsOnP0_10) {
  FakeBus bus;
  // These offsets are P0_8, P0_9 and P0_10 in the table above.
  for (const std::uint32_t off : {0x60U, 0x64U, 0x68U}) bus.reg(IOCON + off, OTHER_BITS);
  bus.reg(IOCON + 0xB0);
  gpio_enable_pin(0x0A);
  ioconfig_spi_en();
  EXPECT_EQ(bus.value(IOCON + 0x68), OTHER_BITS | 2);
  // P0_10 now holds function 2, and selecting GPIO must replace it with 1, not merge the two into
  // 3.
  gpio_enable_pin(0x0A);
  EXPECT_EQ(bus.value(IOCON + 0x68), OTHER_BITS | 1);
}

}  // namespace
}  // namespace velmo::test
