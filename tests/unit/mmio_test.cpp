// The register-access helpers: exactly the accesses each one names, in order.
#include "chip/mmio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "fake-bus.h"

namespace velmo::test {
namespace {

// Each test seeds this one register on a new fake bus, calls the helpers and compares the full
// log, which pins the number and order of accesses as well as the values. The bit and field
// helpers run from tables giving the register before and after, and must do one load and one store
// even when nothing changes.
constexpr std::uint32_t REG = 0x40048080;

TEST(Mmio, ReadAndWriteAreOneAccessEach) {
  FakeBus bus;
  bus.reg(REG, 0x1234);
  EXPECT_EQ(mmio_read(REG), 0x1234U);
  mmio_write(REG, 0xA5A5A5A5);
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(REG, 0x1234), W(REG, 0xA5A5A5A5)}));
}

// Merging these stores would leave the same final value, 1, so only the log can show that one was
// lost.
TEST(Mmio, RepeatedStoresAllReachTheBus) {
  FakeBus bus;
  bus.reg(REG);
  mmio_write(REG, 1);
  mmio_write(REG, 0);
  mmio_write(REG, 1);
  EXPECT_EQ(bus.log(), (std::vector<Access>{W(REG, 1), W(REG, 0), W(REG, 1)}));
}

TEST(Mmio, AndOrAreOneLoadThenOneStore) {
  FakeBus bus;
  bus.reg(REG, 0xF0F0);
  // The AND operand names the bits to keep: 0xF0F0 becomes 0xF000, and the OR then gives 0xF00F.
  mmio_and(REG, 0xFF00);
  mmio_or(REG, 0x000F);
  EXPECT_EQ(bus.log(),
            (std::vector<Access>{R(REG, 0xF0F0), W(REG, 0xF000), R(REG, 0xF000), W(REG, 0xF00F)}));
}

struct SetBitCase {
  std::uint32_t before;
  // A bit number, not a mask.
  std::uint32_t bit;
  std::uint8_t on;
  std::uint32_t after;
};

// The flag is widened to int because a uint8_t would be streamed as a character.
void PrintTo(const SetBitCase& c, std::ostream* os) {
  *os << "mmio_set_bit(bit " << c.bit << ", on " << int{c.on} << ") on 0x" << std::hex << c.before;
}

class MmioSetBit : public ::testing::TestWithParam<SetBitCase> {};

TEST_P(MmioSetBit, WritesBackTheReadValueWithOneBitChanged) {
  const SetBitCase c = GetParam();
  FakeBus bus;
  bus.reg(REG, c.before);
  mmio_set_bit(REG, c.bit, c.on);
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(REG, c.before), W(REG, c.after)}));
}

// In C++ a 32-bit shift by 32 or more is undefined. If the count were taken modulo 32, bit 32
// would act as bit 0 and turn 0x5A into 0x5B.
INSTANTIATE_TEST_SUITE_P(
    Cases, MmioSetBit,
    ::testing::Values(SetBitCase{0x0, 0, 1, 0x1}, SetBitCase{0x0, 31, 1, 0x80000000},
                      SetBitCase{0x10, 4, 2, 0x10},  // already set
                      SetBitCase{0x0, 4, 2, 0x10},   // any non-zero flag
                      SetBitCase{0x0, 4, 0x80, 0x10}, SetBitCase{0xFFFFFFFF, 31, 0, 0x7FFFFFFF},
                      SetBitCase{0x5A, 32, 1, 0x5A},  // selects nothing
                      SetBitCase{0x5A, 32, 0, 0x5A}, SetBitCase{0x5A, 40, 0, 0x5A},
                      SetBitCase{0x5A, 0xFFFFFFFF, 1, 0x5A}));

struct SetBitsCase {
  std::uint32_t before;
  // Mask and value are both given before shifting: mask 0xFF with shift 8 covers bits 8 to 15, so
  // value 0x12 lands there.
  std::uint32_t mask;
  std::uint32_t shift;
  std::uint32_t value;
  std::uint32_t after;
};

// Stream bases persist, so the shift needs std::dec after the hexadecimal mask.
void PrintTo(const SetBitsCase& c, std::ostream* os) {
  *os << "mmio_set_bits(mask 0x" << std::hex << c.mask << ", shift " << std::dec << c.shift
      << ", value 0x" << std::hex << c.value << ") on 0x" << c.before;
}

class MmioSetBits : public ::testing::TestWithParam<SetBitsCase> {};

TEST_P(MmioSetBits, ReplacesOnlyTheField) {
  const SetBitsCase c = GetParam();
  FakeBus bus;
  bus.reg(REG, c.before);
  mmio_set_bits(REG, c.mask, c.shift, c.value);
  EXPECT_EQ(bus.log(), (std::vector<Access>{R(REG, c.before), W(REG, c.after)}));
}

// With shift 32 taken modulo 32, the field would fall on bits 0 to 2 and 0x1234 would become
// 0x1235.
INSTANTIATE_TEST_SUITE_P(
    Cases, MmioSetBits,
    ::testing::Values(SetBitsCase{0xFFFFFFFA, 7, 0, 1, 0xFFFFFFF9},  // FUNC 010 -> 001
                      SetBitsCase{0x00000000, 7, 0, 0xF, 0x7},       // value limited to the mask
                      SetBitsCase{0xFFFFFFFF, 0xFF, 8, 0x12, 0xFFFF12FF},
                      SetBitsCase{0x0, 0x3, 30, 0x3, 0xC0000000},
                      SetBitsCase{0x0, 0x3, 31, 0x3, 0x80000000},  // bits past 31 fall off
                      SetBitsCase{0x1234, 7, 32, 5, 0x1234},       // selects nothing
                      SetBitsCase{0x1234, 7, 64, 5, 0x1234}));

}  // namespace
}  // namespace velmo::test
