// The board layer: the standard-output hook and the bring-up order.
#include "board/board-opt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/board-velmo1343.h"
#include "fake-bus.h"
#include "fw-stdio.h"

namespace velmo::test {
namespace {

class Sinks {
 public:
  static void a(std::uint8_t c) { log().push_back(1000 + c); }
  static void b(std::uint8_t c) { log().push_back(2000 + c); }
  static std::vector<int>& log() {
    static std::vector<int> chars;
    return chars;
  }
};

class StdoutHook : public ::testing::Test {
 protected:
  StdoutHook() { Sinks::log().clear(); }
  ~StdoutHook() override { board_stdout(null_putc); }
};

TEST_F(StdoutHook, TheResetSinkDiscards) {
  fw_putchar('x');  // through null_putc: nothing to see, and no call through a null hook
  EXPECT_TRUE(Sinks::log().empty());
}

TEST_F(StdoutHook, CharactersReachTheLastSinkOnly) {
  board_stdout(Sinks::a);
  fw_putchar('1');
  board_stdout(Sinks::b);
  fw_putchar('2');
  EXPECT_EQ(Sinks::log(), (std::vector<int>{1000 + '1', 2000 + '2'}));
}

TEST_F(StdoutHook, CharactersArriveAsUnsignedLowBytes) {
  board_stdout(Sinks::a);
  const char high = static_cast<char>(0xC8);
  int wide = 0x141;  // a wider value, as a caller might pass it
  fw_putchar(high);
  fw_putchar(wide);
  EXPECT_EQ(Sinks::log(), (std::vector<int>{1000 + 200, 1000 + 0x41}));
}

// With the real clock, pin and error modules: the LED pin is set up only after cpu_init has
// switched the IOCON clock on, and ends an output driven low.
TEST(BoardInit, ClocksFirstThenTheLedDark) {
  constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080, IOCON_PIO3_0 = 0x40044084,
                          LED_DATA = 0x50033FFC, LED_DIR = 0x50038000;
  FakeBus bus;
  for (const std::uint32_t reg : {0x40048008U, 0x40048020U, 0x40048040U, 0x40048044U, 0x40048070U,
                                  0x40048074U, 0x40048078U, 0x40048098U, 0x400480B0U})
    bus.reg(reg);
  bus.reg(0x4004800C, 1).reg(0x40048238, 0xEDF0).reg(SYSAHBCLKCTRL, 0x485F);
  bus.reg(IOCON_PIO3_0, 0xD0).reg(LED_DATA, 0xFFF).reg(LED_DIR, 0);
  bool iocon_clock_on = false;
  bus.on_access([&](const Access& a) {
    if (a.addr == SYSAHBCLKCTRL && a.op == Op::Write) iocon_clock_on = (a.value >> 16) & 1;
    if (a.addr == IOCON_PIO3_0) {
      EXPECT_TRUE(iocon_clock_on) << "IOCON touched with its clock off";
    }
  });
  board_init();
  EXPECT_EQ(bus.value(0x40048070), 3U);  // main clock from the PLL
  EXPECT_EQ(bus.value(0x40048008), 0x25U);
  EXPECT_FALSE(bus.accesses_to(IOCON_PIO3_0).empty());
  EXPECT_EQ(bus.value(IOCON_PIO3_0), 0xD0U);
  EXPECT_EQ(bus.value(LED_DATA) & 1, 0U);
  EXPECT_EQ(bus.value(LED_DIR) & 1, 1U);
}

}  // namespace
}  // namespace velmo::test
