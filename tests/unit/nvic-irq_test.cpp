// Enabling by exception number: the accesses each number makes (none for numbers without an
// enable control).
#include "chip/nvic-irq.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "fake-bus.h"

namespace velmo::test {
namespace {

constexpr std::uint32_t SYST_CSR = 0xE000E010;
constexpr std::uint32_t NVIC_ISER0 = 0xE000E100;
constexpr std::uint32_t SHCSR = 0xE000ED24;

struct EnableCase {
  irq_number number;
  std::vector<Access> accesses;
};

void PrintTo(const EnableCase& c, std::ostream* os) { *os << "irq_enable(" << c.number << ")"; }

// The bus declares only the registers a case may touch, with other bits already set in the
// read-modify-write registers; any other access fails the test.
class IrqEnable : public ::testing::TestWithParam<EnableCase> {};

TEST_P(IrqEnable, MakesExactlyTheseAccesses) {
  const EnableCase& c = GetParam();
  FakeBus bus;
  for (const Access& a : c.accesses) {
    if (a.op == Op::Write) bus.reg(a.addr, 0);
  }
  for (const Access& a : c.accesses) {
    if (a.op == Op::Read) bus.reg(a.addr, a.value);
  }
  irq_enable(c.number);
  EXPECT_EQ(bus.log(), c.accesses);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, IrqEnable,
    ::testing::Values(
        EnableCase{15, {R(SYST_CSR, 0x5), W(SYST_CSR, 0x7)}},  // TICKINT only, no start
        EnableCase{4, {R(SHCSR, 0x80), W(SHCSR, 0x10080)}},
        EnableCase{5, {R(SHCSR, 0x80), W(SHCSR, 0x20080)}},
        EnableCase{6, {R(SHCSR, 0x80), W(SHCSR, 0x40080)}},
        EnableCase{16, {W(NVIC_ISER0, 1)}},                  // interrupt 0
        EnableCase{47, {W(NVIC_ISER0, 0x80000000)}},         // interrupt 31
        EnableCase{48, {W(NVIC_ISER0 + 4, 1)}},              // interrupt 32
        EnableCase{16 + 55, {W(NVIC_ISER0 + 4, 1U << 23)}},  // the chip's last interrupt
        EnableCase{0, {}}, EnableCase{1, {}}, EnableCase{2, {}}, EnableCase{3, {}},
        EnableCase{7, {}}, EnableCase{11, {}}, EnableCase{14, {}}, EnableCase{-1, {}},
        EnableCase{-14, {}}, EnableCase{INT32_MIN, {}}),
    [](const auto& info) {
      const irq_number n = info.param.number;
      return n < 0 ? "minus" + std::to_string(-static_cast<std::int64_t>(n)) : std::to_string(n);
    });

TEST(IrqEnableFaults, MemManageThenBusFaultLeavesBothSet) {
  FakeBus bus;
  bus.reg(SHCSR, 0);
  irq_enable(4);
  irq_enable(5);
  EXPECT_EQ(bus.value(SHCSR), 0x30000U);
}

TEST(IrqInit, TouchesNoRegister) {
  FakeBus bus;  // nothing declared: any access fails
  irq_init();
  EXPECT_TRUE(bus.log().empty());
}

}  // namespace
}  // namespace velmo::test
