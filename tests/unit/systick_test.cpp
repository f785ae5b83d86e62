// The tick and the start-up of the time base with the real modules: SysTick is programmed once,
// however often the time base is started, and the count is never reset.
//
// The once-flags are module state that lives as long as the test program, so the whole story of
// one boot is a single test.
#include "time/systick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake-bus.h"
#include "poll-list-probe.h"
#include "time/delay.h"
#include "time/event.h"
#include "time/timer.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t SYST_CSR = 0xE000E010;
constexpr std::uint32_t SYST_RVR = 0xE000E014;
constexpr std::uint32_t SYST_CVR = 0xE000E018;

TEST(TimeBase, StartsOnceAndKeepsCounting) {
  EXPECT_EQ(systick_get_ticks(), 0U) << "the tick counts before it was started";

  FakeBus bus;
  bus.reg(SYST_CSR, 0).reg(SYST_RVR, 0x00FFFFFF).reg(SYST_CVR, 0x123);
  delay_init();  // the console's order: delay_init, timer_init, and the LCD driver's delay_init
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(SYST_CSR, 0), W(SYST_CSR, 2), W(SYST_RVR, 71999),
                                            W(SYST_CVR, 0), W(SYST_CSR, 7)}));

  event_entry entry{};
  event_xpoll_add(&entry, nullptr, nullptr, nullptr);
  for (int tick = 0; tick < 3; ++tick) systick_interrupt();
  EXPECT_EQ(systick_get_ticks(), 3U);

  bus.clear_log();
  timer_init();
  delay_init();
  systick_init();
  EXPECT_TRUE(bus.log().empty()) << "a later start wrote the SysTick registers again";
  EXPECT_EQ(systick_get_ticks(), 3U) << "a later start reset the count";
  EXPECT_EQ(poll_list_head(), &entry) << "a later start emptied the poll list";
  event_poll_del(&entry);

  systick_interrupt();
  EXPECT_EQ(systick_get_ticks(), 4U);
}

}  // namespace
}  // namespace velmo::test
