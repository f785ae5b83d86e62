// The footprint of the real image: every byte counted once, and statics of the same name in two
// modules kept apart.
#include <gtest/gtest.h>

#include "firmware-build.h"
#include "footprint.h"
#include "stack-analysis.h"

namespace velmo::bench {
namespace {

class RealImage : public ::testing::Test {
 protected:
  RealImage() : build_(VELMO_FIRMWARE_DIR), f_(measure_footprint(build_.elf(), build_.modules())) {}
  FirmwareBuild build_;
  Footprint f_;
};

TEST_F(RealImage, ModulesAddUpToTheImageAndTheStaticRam) {
  std::uint32_t flash = 0;
  std::uint32_t ram = 0;
  for (const auto& [module, use] : f_.modules) {
    flash += use.flash;
    ram += use.ram;
  }
  EXPECT_EQ(flash, f_.image);
  EXPECT_EQ(ram, f_.static_ram);
  std::uint32_t sections = 0;
  for (const SectionUse& s : f_.sections) sections += s.flash;
  EXPECT_EQ(sections, f_.image);
  EXPECT_EQ(f_.modules.at(kVectorArea).flash, 0x200u - 12u);  // three words are claimed
}

TEST_F(RealImage, EachStaticCountsToItsOwnModule) {
  EXPECT_GE(f_.modules.at("devices/font-8x16").flash, 4096u);
  EXPECT_EQ(f_.modules.at("time/systick").ram, 4u + 1u);  // count and its once-flag
  EXPECT_EQ(f_.modules.at("time/event").ram, 4u + 1u);    // poll_list and its once-flag
  EXPECT_EQ(f_.modules.at("devices/lcd-gfx").ram, 64u + 24u + 1u + 1u + 1u);
  EXPECT_EQ(f_.modules.at("board/board-opt").ram, 4u);  // putchar_func, in .data
  EXPECT_EQ(f_.modules.at("board/board-opt").flash % 2, 0u);
}

TEST_F(RealImage, StackIsBoundedFromBothRoots) {
  const StackReport r = analyse_stack(build_.call_graph(), firmware_indirect_targets());
  EXPECT_TRUE(r.bounded()) << r.problems.front();
  ASSERT_FALSE(r.main_flow.chain.empty());
  EXPECT_TRUE(r.main_flow.chain.front().starts_with("entry ("));
  EXPECT_TRUE(r.interrupt.chain.front().starts_with("systick_interrupt ("));
  EXPECT_EQ(r.resolved.size(), 2u);
}

}  // namespace
}  // namespace velmo::bench
