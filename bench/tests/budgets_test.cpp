// The budget check: each budget exceeded, and an unbounded stack, fails with its own line.
#include <gtest/gtest.h>

#include "boot-floor.h"
#include "budgets.h"

namespace velmo::bench {
namespace {

// In order: flash, static RAM and stack, as the expected lines below show.
constexpr Budgets kBudgets{8192, 256, 512};

// Sets the two totals and leaves the section and module lists empty.
Footprint footprint(std::uint32_t image, std::uint32_t ram) {
  Footprint f;
  f.image = image;
  f.static_ram = ram;
  return f;
}

StackReport stack(std::uint32_t worst) {
  StackReport r;
  r.worst = worst;
  return r;
}

TEST(Budgets, AtTheLimitPassesOneByteOverFails) {
  EXPECT_TRUE(check_budgets(footprint(8192, 256), stack(512), kBudgets).empty());
  struct Case {
    Footprint f;
    StackReport s;
    const char* line;
  };
  // Each case puts one figure over its limit and holds the other two exactly at theirs, so a
  // second line would mean that a limit itself had failed.
  const Case cases[] = {
      {footprint(8193, 256), stack(512), "flash 8193 bytes exceeds the budget of 8192 (by 1)"},
      {footprint(8192, 300), stack(512), "static RAM 300 bytes exceeds the budget of 256 (by 44)"},
      {footprint(8192, 256), stack(513),
       "worst-case stack 513 bytes exceeds the budget of 512 (by 1)"},
  };
  for (const Case& c : cases) {
    const auto lines = check_budgets(c.f, c.s, kBudgets);
    // Stops the test before lines[0] could index an empty result.
    ASSERT_EQ(lines.size(), 1u) << c.line;
    EXPECT_EQ(lines[0], c.line);
  }
}

// Ten bytes is far below the budget of 512, so the failure can come only from the recorded
// problem.
TEST(Budgets, AnUnboundedStackFailsWhateverItsFigure) {
  StackReport s = stack(10);
  s.problems.push_back("recursion: a -> a");
  const auto lines = check_budgets(footprint(100, 10), s, kBudgets);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "stack cannot be bounded: recursion: a -> a");
}

TEST(BootFloor, RepaintsOfTheRebootLineAtOneHundredKilohertzPlusTheWaits) {
  // A repaint is 30 commands and 1026 data bytes; lcd_init paints once, then every character.
  EXPECT_EQ(kLcdRepaintBytes, 1056u);
  // One paint plus one for each of 16 characters makes 17, so 15 + 17 * 1056 = 17967 bytes, or
  // 1437.36 ms at 0.08 ms each; the 14 waits bring it to 1451.36 ms. With 255 the line has two
  // more digits, hence 19 paints.
  const BootFloor f = boot_floor(reboot_line(0));  // "Reboot Count: 0\n", 16 characters
  EXPECT_EQ(f.lcd_bytes, 15u + 17u * 1056u);
  EXPECT_EQ(f.waits, 14u);
  EXPECT_NEAR(f.ms(), 17967 * 0.08 + 14, 1e-9);
  EXPECT_EQ(boot_floor(reboot_line(255)).lcd_bytes, 15u + 19u * 1056u);
}

}  // namespace
}  // namespace velmo::bench
