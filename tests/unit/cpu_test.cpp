// Clock bring-up: the whole register sequence of cpu_init, against a system-control block whose
// update enables read back what was written only after a poll and whose PLL locks late.
#include "chip/cpu.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "fake-bus.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t SYSPLLCTRL = 0x40048008;
constexpr std::uint32_t SYSPLLSTAT = 0x4004800C;
constexpr std::uint32_t SYSOSCCTRL = 0x40048020;
constexpr std::uint32_t SYSPLLCLKSEL = 0x40048040;
constexpr std::uint32_t SYSPLLCLKUEN = 0x40048044;
constexpr std::uint32_t MAINCLKSEL = 0x40048070;
constexpr std::uint32_t MAINCLKUEN = 0x40048074;
constexpr std::uint32_t SYSAHBCLKDIV = 0x40048078;
constexpr std::uint32_t SYSAHBCLKCTRL = 0x40048080;
constexpr std::uint32_t UARTCLKDIV = 0x40048098;
constexpr std::uint32_t SYSTICKCLKDIV = 0x400480B0;
constexpr std::uint32_t PDRUNCFG = 0x40048238;

// Reset values of the LPC1343 user manual: oscillator and PLL powered down, the clocks of ROM,
// RAM, flash, GPIO (and some more) on, IOCON's off.
constexpr std::uint32_t PDRUNCFG_RESET = 0x0000EDF0;
constexpr std::uint32_t SYSAHBCLKCTRL_RESET = 0x0000485F;

struct UpdateEnable {
  int polls_since_edge = -1;  // -1: no edge since the last 0
};

class CpuInit : public ::testing::Test {
 protected:
  CpuInit() {
    bus.reg(PDRUNCFG, PDRUNCFG_RESET)
        .reg(SYSOSCCTRL)
        .reg(SYSPLLCLKSEL)
        .reg(SYSPLLCTRL)
        .reg(MAINCLKSEL)
        .reg(SYSAHBCLKCTRL, SYSAHBCLKCTRL_RESET)
        .reg(SYSAHBCLKDIV)
        .reg(SYSTICKCLKDIV)
        .reg(UARTCLKDIV);
    // An update enable takes a new clock source on a 0-to-1 edge of its bit 0 and reads 1 from
    // the second poll after that edge on; it starts at 1, as the boot ROM may leave it.
    for (const std::uint32_t uen : {SYSPLLCLKUEN, MAINCLKUEN}) {
      auto state = std::make_shared<UpdateEnable>();
      bus.reg(uen, 1)
          .on_write(uen,
                    [state](std::uint32_t written, std::uint32_t previous) {
                      if ((previous & 1) == 0 && (written & 1) != 0) state->polls_since_edge = 0;
                      if ((written & 1) == 0) state->polls_since_edge = -1;
                      return written;
                    })
          .on_read(uen, [state](std::uint32_t) -> std::uint32_t {
            if (state->polls_since_edge < 0) return 0;
            return state->polls_since_edge++ == 0 ? 0 : 1;
          });
    }
    bus.script(SYSPLLSTAT, {0, 0, 1});  // locks on the third poll
    bus.budget(500);                    // a wait that never ends fails instead of hanging
  }
  FakeBus bus;
};

TEST_F(CpuInit, RunsTheWholeSequenceInOrder) {
  cpu_init();
  const std::uint32_t osc_on = PDRUNCFG_RESET & ~0x20U;
  const std::uint32_t ahb = SYSAHBCLKCTRL_RESET;
  const std::vector<Access> expected = {
      // system oscillator
      R(PDRUNCFG, PDRUNCFG_RESET), W(PDRUNCFG, osc_on), W(SYSOSCCTRL, 0),
      // PLL input, update 1, 0, 1, read back
      W(SYSPLLCLKSEL, 1), W(SYSPLLCLKUEN, 1), W(SYSPLLCLKUEN, 0), W(SYSPLLCLKUEN, 1),
      R(SYSPLLCLKUEN, 0), R(SYSPLLCLKUEN, 1),
      // PLL down, dividers, PLL up, lock
      R(PDRUNCFG, osc_on), W(PDRUNCFG, osc_on | 0x80), W(SYSPLLCTRL, 0x25),
      R(PDRUNCFG, osc_on | 0x80), W(PDRUNCFG, osc_on & ~0x80U), R(SYSPLLSTAT, 0), R(SYSPLLSTAT, 0),
      R(SYSPLLSTAT, 1),
      // main clock from the PLL
      W(MAINCLKSEL, 3), W(MAINCLKUEN, 1), W(MAINCLKUEN, 0), W(MAINCLKUEN, 1), R(MAINCLKUEN, 0),
      R(MAINCLKUEN, 1),
      // block clocks 16, 6, 1, 2, 3, 4, one read-modify-write each
      R(SYSAHBCLKCTRL, ahb), W(SYSAHBCLKCTRL, ahb | 1U << 16), R(SYSAHBCLKCTRL, ahb | 1U << 16),
      W(SYSAHBCLKCTRL, ahb | 1U << 16), R(SYSAHBCLKCTRL, ahb | 1U << 16),
      W(SYSAHBCLKCTRL, ahb | 1U << 16), R(SYSAHBCLKCTRL, ahb | 1U << 16),
      W(SYSAHBCLKCTRL, ahb | 1U << 16), R(SYSAHBCLKCTRL, ahb | 1U << 16),
      W(SYSAHBCLKCTRL, ahb | 1U << 16), R(SYSAHBCLKCTRL, ahb | 1U << 16),
      W(SYSAHBCLKCTRL, ahb | 1U << 16),
      // dividers; irq_init touches no register
      W(SYSAHBCLKDIV, 1), W(SYSTICKCLKDIV, 1), W(UARTCLKDIV, 1)};
  EXPECT_EQ(bus.log(), expected);
}

// From all-zero clock enables each block clock shows in its own store, in order.
TEST_F(CpuInit, EndsAt72MHzWithTheBlockClocksOn) {
  bus.reg(SYSAHBCLKCTRL, 0).reg(PDRUNCFG, 0xFFFFFFFF);
  cpu_init();
  EXPECT_EQ(bus.value(SYSPLLCTRL), 0x25U);
  EXPECT_EQ(bus.value(SYSPLLCLKSEL), 1U);
  EXPECT_EQ(bus.value(MAINCLKSEL), 3U);
  EXPECT_EQ(bus.value(PDRUNCFG), 0xFFFFFF5FU);  // only oscillator and PLL powered up
  std::vector<std::uint32_t> clock_stores;
  for (const Access& a : bus.accesses_to(SYSAHBCLKCTRL)) {
    if (a.op == Op::Write) clock_stores.push_back(a.value);
  }
  EXPECT_EQ(clock_stores,
            (std::vector<std::uint32_t>{0x10000, 0x10040, 0x10042, 0x10046, 0x1004E, 0x1005E}));
  EXPECT_EQ(bus.value(SYSAHBCLKDIV), 1U);
  EXPECT_EQ(bus.value(SYSTICKCLKDIV), 1U);
  EXPECT_EQ(bus.value(UARTCLKDIV), 1U);
}

// A PLL that never locks keeps cpu_init polling, before the main clock is switched.
TEST_F(CpuInit, WaitsForTheLockWithoutATimeOut) {
  bus.script(SYSPLLSTAT, {0}).budget(200);
  EXPECT_THROW(cpu_init(), BusBudgetSpent);
  EXPECT_TRUE(bus.accesses_to(MAINCLKSEL).empty());
  EXPECT_GT(bus.accesses_to(SYSPLLSTAT).size(), 150U);
}

}  // namespace
}  // namespace velmo::test
