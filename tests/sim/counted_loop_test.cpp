// The counted-loop detector's view of single loads: the SRAM word each of them reads, which the
// run loop works out from the registers (SRAM's loads reach no hook). A wrong address would let
// a loop's load of a word that moves pass as a constant.

#include "core/counted-loop.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace velmo::sim {
namespace {

using Kind = CountedLoopDetector::Kind;

// R0-R12 at 0x10000000 + 0x100 × n, SP 0x10001F00.
std::uint32_t register_value(unsigned r) {
  return r == 13 ? 0x10001F00u : 0x10000000u + 0x100u * r;
}

TEST(CountedLoopDecode, EveryLoadItTakesReadsTheWordItsOperandsName) {
  struct Case {
    const char* name;
    std::uint16_t hw1;
    std::uint16_t hw2;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"ldr r3, [r2, #124]", 0x6FD3, 0, 0x10000200 + 124},
      {"ldr r0, [r7]", 0x6838, 0, 0x10000700},
      {"ldr r3, [sp, #1020]", 0x9BFF, 0, 0x10001F00 + 1020},
      {"ldr r1, [r4, r6]", 0x59A1, 0, 0x10000400 + 0x10000600},
      {"ldr.w r3, [r9, #4095]", 0xF8D9, 0x3FFF, 0x10000900 + 4095},
      {"ldr.w r3, [sp, #8]", 0xF8DD, 0x3008, 0x10001F00 + 8},
  };
  for (const Case& c : cases) {
    const ThumbInstruction d = decode_thumb(0x200, c.hw1, c.hw2);
    ASSERT_EQ(d.step.kind, Kind::Load) << c.name;
    EXPECT_EQ(CountedLoopDetector::load_address(d.step, register_value), c.address) << c.name;
  }
}

}  // namespace
}  // namespace velmo::sim
