// The NVIC and exception priorities: the registers as the firmware sees them, the lines' level
// rules, and hand-assembled programs on a stand-in bus whose blocks raise lines, for priority
// order, preemption, masking, tail-chaining, late arrival and the exact cycles of each.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.h"
#include "core/nvic.h"
#include "thumb-program.h"

namespace velmo::sim {
namespace {

using test::ThumbProgram;

constexpr std::uint32_t kDevice = 0x40000000;
constexpr std::uint32_t kLog = kDevice + 0x0;         // writes are recorded with their time
constexpr std::uint32_t kRaise = kDevice + 0x4;       // a write raises the line it names
constexpr std::uint32_t kLower = kDevice + 0x8;       // a write withdraws the line it names
constexpr std::uint32_t kStatus = kDevice + 0xC;      // reads `status`
constexpr std::uint32_t kSetStatus = kDevice + 0x10;  // a write sets `status`
constexpr std::uint32_t kFlag = 0x10000100;           // a word in SRAM

constexpr std::uint32_t kIser0 = 0xE000E100;
constexpr std::uint32_t kIspr0 = 0xE000E200;
constexpr std::uint32_t kIcpr0 = 0xE000E280;
constexpr std::uint32_t kIabr0 = 0xE000E300;
constexpr std::uint32_t kIpr0 = 0xE000E400;
constexpr std::uint32_t kIcsr = 0xE000ED04;
constexpr std::uint32_t kAircr = 0xE000ED0C;
constexpr std::uint32_t kShpr3 = 0xE000ED20;
constexpr std::uint32_t kIcsrPendStSet = 1u << 26;

constexpr std::uint32_t kFromThread = 0xFFFFFFF9;   // EXC_RETURN of a handler entered from thread
constexpr std::uint32_t kFromHandler = 0xFFFFFFF1;  // ... of one that preempted a handler
// A handler that logs one word and returns: MOVS or MOV (1), STR (1), BX LR (1 + P, P = 2).
constexpr std::uint64_t kHandlerCycles = 5;

struct Logged {
  Ticks time;
  std::uint32_t value;
  bool operator==(const Logged&) const = default;
};

class LineBus final : public DeviceBus {
 public:
  explicit LineBus(Scheduler& scheduler) : scheduler_(scheduler) {}
  std::vector<Range> ranges() const override { return {{kDevice, 0x1000}}; }
  std::optional<std::uint32_t> read(std::uint32_t address) override {
    if (address == kStatus) return status;
    return std::nullopt;
  }
  bool write(std::uint32_t address, std::uint32_t value) override {
    switch (address) {
      case kLog:
        log.push_back({scheduler_.now(), value});
        return true;
      case kRaise:
      case kLower:
        InterruptLine(*lines_, value).set(address == kRaise);
        return true;
      case kSetStatus:
        status = value;
        return true;
      default:
        return false;
    }
  }
  bool read_has_side_effect(std::uint32_t) const override { return false; }
  Ticks core_cycle_ticks() const override { return 1; }
  std::string describe(std::uint32_t) const override { return "line bus"; }
  void connect_interrupts(InterruptLines& lines) override { lines_ = &lines; }

  void raise(unsigned irq) { InterruptLine(*lines_, irq).raise(); }
  std::vector<std::uint32_t> values() const {
    std::vector<std::uint32_t> v;
    for (const Logged& l : log) v.push_back(l.value);
    return v;
  }

  std::vector<Logged> log;
  std::uint32_t status = 0;

 private:
  Scheduler& scheduler_;
  InterruptLines* lines_ = nullptr;
};

// Program pieces. R7 holds kLog throughout; stores go through R1 (value) and R2 (address).
void write_word(ThumbProgram& p, std::uint32_t address, std::uint32_t value) {
  p.mov32(2, address);
  p.mov32(1, value);
  p.str(1, 2);
}
void log_value(ThumbProgram& p, std::uint8_t value) {
  p.movs(0, value);
  p.str(0, 7);
}
void log_lr(ThumbProgram& p) {
  p.mov_from_lr(0);
  p.str(0, 7);
}
// A handler that logs `value` and returns in kHandlerCycles.
std::uint32_t mark_handler(ThumbProgram& p, std::uint8_t value) {
  const std::uint32_t at = p.here();
  log_value(p, value);
  p.bx_lr();
  return at;
}
// A handler that logs its EXC_RETURN (so whether it preempted a handler) and returns in
// kHandlerCycles.
std::uint32_t lr_handler(ThumbProgram& p) {
  const std::uint32_t at = p.here();
  log_lr(p);
  p.bx_lr();
  return at;
}
void msr_basepri(ThumbProgram& p, int rn) {
  p.raw(static_cast<std::uint16_t>(0xF380 | rn));
  p.raw(0x8811);
}
// Waits in thread mode until the word at kFlag is not 0 (a handler sets it).
void wait_for_flag(ThumbProgram& p) {
  p.mov32(3, kFlag);
  const std::uint32_t loop = p.here();
  p.ldr(0, 3);
  p.cmp(0, 0);
  p.beq(loop);
}
void set_flag(ThumbProgram& p) {
  p.mov32(3, kFlag);
  p.movs(0, 1);
  p.str(0, 3);
}
int vector(unsigned irq) { return 16 + static_cast<int>(irq); }

class NvicTest : public ::testing::Test {
 protected:
  // From reset to the idle loop.
  RunOutcome run(
      const Image& image, bool fast_forward = true, const std::function<void()>& schedule = [] {}) {
    bus_.log.clear();
    bus_.status = 0;
    MachineOptions options;
    options.fast_forward = fast_forward;
    machine_.emplace(bus_, scheduler_, diagnostics_, options);
    scheduler_.reset();
    schedule();
    EXPECT_EQ(machine_->reset(image), std::nullopt);
    RunRequest r;
    r.until = kTicksPerMs * 50;
    const RunOutcome out = machine_->run(r);
    EXPECT_EQ(out.cause, StopCause::Idle) << out.message;
    return out;
  }
  const std::vector<ExceptionEvent>& exceptions() const { return machine_->exception_log(); }

  Scheduler scheduler_;
  Diagnostics diagnostics_;
  LineBus bus_{scheduler_};
  std::optional<Machine> machine_;
};

// ---- The registers ----

struct RegisterCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // address, value
  std::uint32_t read;
  std::uint32_t expected;
};
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class NvicRegisterTest : public ::testing::TestWithParam<RegisterCase> {};

TEST_P(NvicRegisterTest, ReadsBackAsTheChipHasIt) {
  const RegisterCase& c = GetParam();
  Diagnostics diagnostics;
  SystemControlSpace scs(diagnostics);
  scs.reset();
  for (auto [address, value] : c.writes) scs.write(address - SystemControlSpace::kBase, value, 0);
  EXPECT_EQ(scs.read(c.read - SystemControlSpace::kBase, 0), c.expected) << std::hex << c.read;
  EXPECT_TRUE(diagnostics.reports().empty()) << diagnostics.reports().front().message;
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicRegisterTest,
    ::testing::Values(
        RegisterCase{"SetEnableAddsToTheEnables", {{kIser0, 0x11}, {kIser0, 0x100}}, kIser0, 0x111},
        RegisterCase{"ClearEnableReadsTheEnablesToo",
                     {{kIser0, 0x111}, {0xE000E180, 0x10}},
                     0xE000E180,
                     0x101},
        // Word 1: interrupts 32 to 56; 52 is reserved (UM10375 Table 66).
        RegisterCase{
            "EnablesOnlyTheInterruptsThereAre", {{kIser0 + 4, 0xFFFFFFFF}}, kIser0 + 4, 0x01EFFFFF},
        RegisterCase{
            "SetPendingShowsInBothPendingWords", {{kIspr0, 0x80000001}}, kIcpr0, 0x80000001},
        RegisterCase{"ClearPendingClearsOnlyItsBits",
                     {{kIspr0, 0x80000001}, {kIcpr0, 1}},
                     kIspr0,
                     0x80000000},
        RegisterCase{"ActiveBitsIgnoreWrites", {{kIabr0, 0xFFFFFFFF}}, kIabr0, 0},
        RegisterCase{
            "PriorityKeepsBitsSevenToFive", {{kIpr0 + 4, 0xFFE0601F}}, kIpr0 + 4, 0xE0E06000},
        // IPR13 byte 0 is interrupt 52 (reserved); IPR14 holds 56 in byte 0 only.
        RegisterCase{"PriorityOfTheReservedAndAbsentInterruptsReadsZero",
                     {{kIpr0 + 52, 0xFFFFFFFF}, {kIpr0 + 56, 0xFFFFFFFF}},
                     kIpr0 + 56,
                     0x000000E0},
        RegisterCase{"PriorityOfInterruptFiftyTwoReadsZero",
                     {{kIpr0 + 52, 0xFFFFFFFF}},
                     kIpr0 + 52,
                     0xE0E0E000},
        RegisterCase{
            "SystemPrioritiesKeepBitsSevenToFive", {{kShpr3, 0x7F3F1F00}}, kShpr3, 0x60200000},
        RegisterCase{"AircrKeepsPrigroupWithTheKey", {{kAircr, 0x05FA0500}}, kAircr, 0xFA050500},
        RegisterCase{"AircrIgnoresAWriteWithoutTheKey",
                     {{kAircr, 0x05FA0300}, {kAircr, 0x00000600}},
                     kAircr,
                     0xFA050300},
        // VECTPENDING (bits 20:12) and ISRPENDING (22): SysTick (15) at priority 0x40 against
        // interrupt 3 at 0x20 pending (exception 19).
        RegisterCase{"IcsrNamesTheHighestPriorityPendingException",
                     {{kShpr3, 0x40000000},
                      {kIpr0, 0x20000000},
                      {kIser0, 0x8},
                      {kIspr0, 0x8},
                      {kIcsr, kIcsrPendStSet}},
                     kIcsr,
                     kIcsrPendStSet | 1u << 22 | 19u << 12},
        RegisterCase{"IcsrRanksATieByTheLowerNumber",
                     {{kIser0, 0x8}, {kIspr0, 0x8}, {kIcsr, kIcsrPendStSet}},
                     kIcsr,
                     kIcsrPendStSet | 1u << 22 | 15u << 12},
        RegisterCase{
            "IcsrLeavesADisabledInterruptOutOfVectPending", {{kIspr0, 0x8}}, kIcsr, 1u << 22}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The lines ----

struct LineCase {
  const char* name;
  std::function<void(Nvic&)> steps;  // on interrupt 9
  bool pending;
  bool active;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class NvicLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(NvicLineTest, PendsAsALevelSensitiveInterrupt) {
  Nvic nvic;
  nvic.set_enabled(0, 1u << 9);
  GetParam().steps(nvic);
  EXPECT_EQ(nvic.is_pending(9), GetParam().pending);
  EXPECT_EQ(nvic.is_active(9), GetParam().active);
}

INSTANTIATE_TEST_SUITE_P(Nvic, NvicLineTest,
                         ::testing::Values(LineCase{"ARaisedLinePends",
                                                    [](Nvic& n) { n.set_line(9, true); }, true,
                                                    false},
                                           LineCase{"AWithdrawnLineLeavesItPending",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.set_line(9, false);
                                                    },
                                                    true, false},
                                           LineCase{"EntryMakesItActiveAndNotPending",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                    },
                                                    false, true},
                                           LineCase{"ALineHeldThroughTheReturnPendsAgain",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                      n.deactivate(9);
                                                    },
                                                    true, false},
                                           LineCase{"ALineWithdrawnInTheHandlerDoesNot",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                      n.set_line(9, false);
                                                      n.deactivate(9);
                                                    },
                                                    false, false},
                                           LineCase{"ALineRisingAgainInTheHandlerPendsIt",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.activate(9);
                                                      n.set_line(9, false);
                                                      n.set_line(9, true);
                                                    },
                                                    true, true},
                                           LineCase{"ClearingPendingWhileTheLineIsHighPendsAgain",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.clear_pending(0, 1u << 9);
                                                    },
                                                    true, false},
                                           LineCase{"ClearingPendingAfterTheLineFellClearsIt",
                                                    [](Nvic& n) {
                                                      n.set_line(9, true);
                                                      n.set_line(9, false);
                                                      n.clear_pending(0, 1u << 9);
                                                    },
                                                    false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NvicLines, TheReservedAndAbsentLinesPendNothing) {
  Nvic nvic;
  nvic.set_enabled(1, 0xFFFFFFFF);
  nvic.set_line(Nvic::kReserved, true);
  nvic.set_line(57, true);
  nvic.set_line(1000, true);
  EXPECT_EQ(nvic.pending(0) | nvic.pending(1), 0u);
  EXPECT_EQ(nvic.highest_pending(), std::nullopt);
  nvic.set_line(56, true);
  EXPECT_EQ(nvic.highest_pending(), 56u);
}

// ---- Priority order and tail-chaining, with exact cycles ----

struct OrderCase {
  const char* name;
  std::uint32_t ipr0;  // the priorities of interrupts 0 to 3 (3 and 1 are pended)
  std::uint32_t first;
  std::uint32_t second;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class NvicOrderTest : public NvicTest, public ::testing::WithParamInterface<OrderCase> {};

// Interrupts 1 and 3 pended by one store: the first is taken 12 cycles before its handler's
// first instruction, the second tail-chains 6 cycles after the first's return, and the return
// to thread mode takes 12.
TEST_P(NvicOrderTest, TakesThePendingInterruptsByPriorityAndTailChains) {
  const OrderCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, c.ipr0);
  write_word(p, kIser0, 0xA);
  write_word(p, kIspr0, 0xA);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t one = mark_handler(p, 1);
  const std::uint32_t three = mark_handler(p, 3);
  run(p.image({{vector(1), one}, {vector(3), three}}));

  ASSERT_EQ(bus_.values(), (std::vector<std::uint32_t>{c.first, c.second, 0x99}));
  const auto& e = exceptions();
  ASSERT_EQ(e.size(), 4u);
  const Ticks taken = e[0].time;
  EXPECT_EQ(e[0].number, 16 + c.first);
  EXPECT_EQ(bus_.log[0].time, taken + 12 + 1) << "entry, then the MOVS before the store";
  const Ticks first_return = taken + 12 + kHandlerCycles;
  EXPECT_EQ(e[1].time, first_return);
  EXPECT_FALSE(e[1].entry);
  EXPECT_EQ(e[2].time, first_return);
  EXPECT_EQ(e[2].number, 16 + c.second);
  EXPECT_TRUE(e[2].entry);
  EXPECT_EQ(bus_.log[1].time, first_return + Machine::kTailChainCycles + 1);
  const Ticks second_return = first_return + Machine::kTailChainCycles + kHandlerCycles;
  EXPECT_EQ(e[3].time, second_return);
  EXPECT_EQ(bus_.log[2].time, second_return + 12 + 1) << "return, then the thread's MOVS";
  EXPECT_EQ(machine_->registers().ipsr(), 0u);
  EXPECT_EQ(machine_->registers().sp, 0x10002000u);
  EXPECT_EQ(*machine_->peek_scs(kIspr0) | *machine_->peek_scs(kIabr0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicOrderTest,
    ::testing::Values(OrderCase{"TheLowerValueFirst", 0x20004000, 3, 1},
                      OrderCase{"TheLowerValueFirstTheOtherWay", 0x40002000, 1, 3},
                      OrderCase{"ATieByTheLowerNumber", 0x40004000, 1, 3},
                      // Bits 4:0 are not implemented: 0x3F is 0x20, the same level as 0x20.
                      OrderCase{"UnimplementedBitsDoNotRank", 0x3F002000, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Preemption ----

struct PreemptCase {
  const char* name;
  std::uint32_t aircr;  // PRIGROUP, with the key
  std::uint32_t ipr0;   // interrupt 0 (A) in byte 0, interrupt 2 (B) in byte 2
  std::uint32_t shpr3;  // SysTick's priority in byte 3
  bool systick;         // A pends SysTick through ICSR, not interrupt 2 through ISPR
  bool preempts;
};
void PrintTo(const PreemptCase& c, std::ostream* os) { *os << c.name; }

class NvicPreemptTest : public NvicTest, public ::testing::WithParamInterface<PreemptCase> {};

// Handler A pends B halfway: B preempts A (its EXC_RETURN names a handler) or waits for A's
// return and tail-chains (its EXC_RETURN names thread mode).
TEST_P(NvicPreemptTest, AHigherGroupPriorityPreemptsAHandler) {
  const PreemptCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kAircr, c.aircr);
  write_word(p, kIpr0, c.ipr0);
  write_word(p, kShpr3, c.shpr3);
  write_word(p, kIser0, 0x5);
  write_word(p, kIspr0, 0x1);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t a = p.here();
  log_value(p, 0xA1);
  if (c.systick) {
    write_word(p, kIcsr, kIcsrPendStSet);
  } else {
    write_word(p, kIspr0, 0x4);
  }
  log_value(p, 0xA2);
  p.bx_lr();
  const std::uint32_t b = lr_handler(p);
  run(p.image({{vector(0), a}, {vector(2), b}, {15, b}}));

  const std::vector<std::uint32_t> preempted = {0xA1, kFromHandler, 0xA2, 0x99};
  const std::vector<std::uint32_t> chained = {0xA1, 0xA2, kFromThread, 0x99};
  EXPECT_EQ(bus_.values(), c.preempts ? preempted : chained);
  if (c.preempts) {
    // B's entry comes at the boundary after the store that pends it, nested in A.
    const auto& e = exceptions();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_TRUE(e[1].entry);
    EXPECT_EQ(bus_.log[1].time, e[1].time + 12 + 1);
    EXPECT_EQ(e[2].time, e[1].time + 12 + kHandlerCycles);
    EXPECT_EQ(bus_.log[2].time, e[2].time + 12 + 1) << "return to A, then A's MOVS";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicPreemptTest,
    ::testing::Values(
        PreemptCase{"AHigherInterruptPreempts", 0x05FA0000, 0x00200060, 0, false, true},
        PreemptCase{"ALowerInterruptWaits", 0x05FA0000, 0x00600020, 0, false, false},
        PreemptCase{"AnEqualInterruptWaits", 0x05FA0000, 0x00400040, 0, false, false},
        // PRIGROUP 6: only bit 7 is group priority, so 0x20 and 0x60 are one group.
        PreemptCase{"ASubpriorityDoesNotPreempt", 0x05FA0600, 0x00200060, 0, false, false},
        PreemptCase{"PrigroupFiveStillSplitsThem", 0x05FA0500, 0x00200060, 0, false, true},
        PreemptCase{"SysTickAboveTheHandlerPreempts", 0x05FA0000, 0x00000040, 0x20000000, true,
                    true},
        PreemptCase{"SysTickBelowTheHandlerWaits", 0x05FA0000, 0x00000040, 0x60000000, true,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Masks ----

struct MaskCase {
  const char* name;
  std::function<void(ThumbProgram&)> mask;
  std::function<void(ThumbProgram&)> unmask;
  bool held;  // the interrupt waits for the unmasking
};
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class NvicMaskTest : public NvicTest, public ::testing::WithParamInterface<MaskCase> {};

// Interrupt 4 at priority 0x40 is pended under a mask, then the mask is lifted and the thread
// waits for the handler's flag: held back, it runs after the thread's first mark and before the
// second, fast-forward on or off.
TEST_P(NvicMaskTest, HoldsAPendingInterruptUntilLifted) {
  const MaskCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0 + 4, 0x40);
  write_word(p, kIser0, 1u << 4);
  c.mask(p);
  write_word(p, kIspr0, 1u << 4);
  log_value(p, 0x11);
  c.unmask(p);
  wait_for_flag(p);
  log_value(p, 0x22);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xBB);
  set_flag(p);
  p.bx_lr();
  const Image image = p.image({{vector(4), handler}});

  const std::vector<std::uint32_t> held = {0x11, 0xBB, 0x22};
  const std::vector<std::uint32_t> at_once = {0xBB, 0x11, 0x22};
  run(image, true);
  const std::vector<Logged> fast = bus_.log;
  EXPECT_EQ(bus_.values(), c.held ? held : at_once);
  run(image, false);
  EXPECT_EQ(bus_.log, fast) << "fast-forward changes nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicMaskTest,
    ::testing::Values(MaskCase{"NoMask", [](ThumbProgram&) {}, [](ThumbProgram&) {}, false},
                      MaskCase{"Primask", [](ThumbProgram& p) { p.raw(0xB672); },    // CPSID i
                               [](ThumbProgram& p) { p.raw(0xB662); }, true},        // CPSIE i
                      MaskCase{"Faultmask", [](ThumbProgram& p) { p.raw(0xB671); },  // CPSID f
                               [](ThumbProgram& p) { p.raw(0xB661); }, true},        // CPSIE f
                      MaskCase{"BasepriAtItsLevel",
                               [](ThumbProgram& p) {
                                 p.movs(0, 0x40);
                                 msr_basepri(p, 0);
                               },
                               [](ThumbProgram& p) {
                                 p.movs(0, 0);
                                 msr_basepri(p, 0);
                               },
                               true},
                      MaskCase{"BasepriBelowItsLevel",
                               [](ThumbProgram& p) {
                                 p.movs(0, 0x60);
                                 msr_basepri(p, 0);
                               },
                               [](ThumbProgram& p) {
                                 p.movs(0, 0);
                                 msr_basepri(p, 0);
                               },
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait with an interrupt held back by PRIMASK that nothing will lift is stuck, and says so.
TEST_F(NvicTest, AWaitForAMaskedInterruptIsStuck) {
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIser0, 1u << 4);
  p.raw(0xB672);  // CPSID i
  write_word(p, kIspr0, 1u << 4);
  wait_for_flag(p);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  set_flag(p);
  p.bx_lr();
  machine_.emplace(bus_, scheduler_, diagnostics_, MachineOptions{});
  scheduler_.reset();
  ASSERT_EQ(machine_->reset(p.image({{vector(4), handler}})), std::nullopt);
  RunRequest r;
  r.until = kTicksPerMs;
  const RunOutcome out = machine_->run(r);
  EXPECT_EQ(out.cause, StopCause::Stuck) << out.message;
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 1u << 4);
}

// ---- Lines from the blocks ----

struct HeldLineCase {
  const char* name;
  bool pulse;         // raised and withdrawn under PRIMASK before it can be taken
  std::uint8_t runs;  // the handler withdraws the line on this run
  std::vector<std::uint32_t> expected;
};
void PrintTo(const HeldLineCase& c, std::ostream* os) { *os << c.name; }

class NvicHeldLineTest : public NvicTest, public ::testing::WithParamInterface<HeldLineCase> {};

// Interrupt 7's handler counts its runs in SRAM and withdraws the line on run `runs`: a line
// still asserted at the return pends again and the handler tail-chains into itself.
TEST_P(NvicHeldLineTest, ALineStillAssertedAtTheReturnRunsTheHandlerAgain) {
  const HeldLineCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  p.mov32(4, kFlag);
  p.mov32(5, kLower);
  p.movs(6, 7);
  write_word(p, kIser0, 1u << 7);
  if (c.pulse) p.raw(0xB672);  // CPSID i
  write_word(p, kRaise, 7);
  if (c.pulse) {
    p.str(6, 5);    // withdrawn again
    p.raw(0xB662);  // CPSIE i
  }
  wait_for_flag(p);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  p.ldr(0, 4);
  p.adds(0, 1);
  p.str(0, 4);
  p.str(0, 7);
  p.cmp(0, c.runs);
  const std::uint32_t skip = p.here() + 4;
  p.bne(skip);
  p.str(6, 5);  // withdraw the line
  p.bx_lr();
  run(p.image({{vector(7), handler}}));
  EXPECT_EQ(bus_.values(), c.expected);
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicHeldLineTest,
    ::testing::Values(HeldLineCase{"WithdrawnOnTheFirstRun", false, 1, {1, 0x99}},
                      HeldLineCase{"WithdrawnOnTheThirdRun", false, 3, {1, 2, 3, 0x99}},
                      HeldLineCase{"APulseIsLatchedAndRunsItOnce", true, 50, {1, 0x99}}),
    [](const auto& info) { return std::string(info.param.name); });

struct EventCase {
  const char* name;
  bool device_poll;  // the thread polls a device register, not a word in SRAM
};
void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class NvicEventTest : public NvicTest, public ::testing::WithParamInterface<EventCase> {};

// A block raises interrupt 9 in a scheduled event while the thread waits: the exception is
// taken at the first boundary at or after the event, a fast-forwarded wait included.
TEST_P(NvicEventTest, ARequestFromAnEventIsTakenWhenItIsDue) {
  constexpr Ticks kEvent = 100003;
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIser0, 1u << 9);
  if (GetParam().device_poll) {
    p.mov32(3, kStatus);
    const std::uint32_t loop = p.here();
    p.ldr(0, 3);
    p.cmp(0, 0);
    p.beq(loop);
  } else {
    wait_for_flag(p);
  }
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xEE);
  write_word(p, kLower, 9);
  write_word(p, kSetStatus, 1);
  set_flag(p);
  p.bx_lr();
  const Image image = p.image({{vector(9), handler}});
  const auto schedule = [this] { scheduler_.schedule_at(kEvent, [this] { bus_.raise(9); }); };

  run(image, true, schedule);
  const std::vector<Logged> fast = bus_.log;
  const std::vector<ExceptionEvent> fast_exceptions = exceptions();
  EXPECT_GT(machine_->skipped_cycles(), 90000u) << "the wait was fast-forwarded";
  ASSERT_FALSE(fast_exceptions.empty());
  EXPECT_GE(fast_exceptions[0].time, kEvent);
  EXPECT_LE(fast_exceptions[0].time, kEvent + 2) << "the first boundary at or after it";
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{0xEE, 0x99}));
  ASSERT_FALSE(bus_.log.empty());
  EXPECT_EQ(bus_.log[0].time, fast_exceptions[0].time + 12 + 1);

  run(image, false, schedule);
  EXPECT_EQ(bus_.log, fast);
  ASSERT_EQ(exceptions().size(), fast_exceptions.size());
  for (std::size_t i = 0; i < fast_exceptions.size(); ++i) {
    EXPECT_EQ(exceptions()[i].time, fast_exceptions[i].time) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Nvic, NvicEventTest,
                         ::testing::Values(EventCase{"WaitOnSram", false},
                                           EventCase{"WaitOnADevice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Late arrival ----

struct LateCase {
  const char* name;
  Ticks after;  // the line of interrupt 4 rises this many cycles after interrupt 2 is taken
  std::vector<std::uint32_t> expected;
  Ticks first_log;         // cycles after interrupt 2 is taken
  unsigned first_handler;  // the interrupt whose handler runs first after the stacking
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class NvicLateTest : public NvicTest, public ::testing::WithParamInterface<LateCase> {};

// Interrupt 2 (priority 0x40) is pended by the thread; interrupt 4 (priority 0) rises from an
// event while 2 is stacked or later. During the stacking it is taken instead, with the same
// stacking (its EXC_RETURN names thread mode), and 2 tail-chains after it; once 2's handler
// has started, 4 preempts it.
TEST_P(NvicLateTest, AHigherPriorityArrivingDuringStackingIsTakenFirst) {
  const LateCase& c = GetParam();
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, 0x00400000);
  write_word(p, kIpr0 + 4, 0x00000000);
  write_word(p, kIser0, 0x14);
  write_word(p, kIspr0, 0x4);
  log_value(p, 0x99);
  p.branch_to_self();
  const std::uint32_t two = mark_handler(p, 0x2);
  const std::uint32_t four = p.here();
  log_lr(p);
  write_word(p, kLower, 4);
  p.bx_lr();
  const Image image = p.image({{vector(2), two}, {vector(4), four}});
  run(image);
  ASSERT_FALSE(exceptions().empty());
  const Ticks taken = exceptions()[0].time;

  run(image, true, [&] { scheduler_.schedule_at(taken + c.after, [this] { bus_.raise(4); }); });
  EXPECT_EQ(bus_.values(), c.expected);
  ASSERT_FALSE(bus_.log.empty());
  EXPECT_EQ(bus_.log[0].time, taken + c.first_log);
  EXPECT_EQ(exceptions()[0].number, 16 + c.first_handler);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, NvicLateTest,
    ::testing::Values(
        LateCase{"EarlyInTheStacking", 5, {kFromThread, 0x2, 0x99}, 12 + 1, 4},
        LateCase{"InTheLastCycleOfTheStacking", 11, {kFromThread, 0x2, 0x99}, 13, 4},
        // At the handler's first boundary: it preempts before the first
        // instruction runs.
        LateCase{"AtTheHandlersFirstInstruction", 12, {kFromHandler, 0x2, 0x99}, 12 + 12 + 1, 2},
        LateCase{"AtTheHandlersSecondInstruction", 13, {kFromHandler, 0x2, 0x99}, 13 + 12 + 1, 2},
        LateCase{"InsideTheHandler", 14, {0x2, kFromHandler, 0x99}, 12 + 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Snapshots ----

TEST_F(NvicTest, ASnapshotKeepsTheNvicState) {
  ThumbProgram p;
  p.mov32(7, kLog);
  write_word(p, kIpr0, 0x60);
  write_word(p, kIser0, 1);
  p.raw(0xB672);  // CPSID i
  write_word(p, kIspr0, 1);
  p.raw(0xB662);  // CPSIE i
  wait_for_flag(p);
  p.branch_to_self();
  const std::uint32_t handler = p.here();
  log_value(p, 0xAB);
  set_flag(p);
  p.bx_lr();
  machine_.emplace(bus_, scheduler_, diagnostics_, MachineOptions{});
  scheduler_.reset();
  ASSERT_EQ(machine_->reset(p.image({{vector(0), handler}})), std::nullopt);
  RunRequest steps;
  steps.instructions = 18;  // past the ISPR store, before the CPSIE
  ASSERT_EQ(machine_->run(steps).cause, StopCause::Steps);
  ASSERT_EQ(*machine_->peek_scs(kIspr0), 1u);
  const Machine::State before = machine_->state();

  RunRequest to_idle;
  to_idle.until = kTicksPerMs;
  EXPECT_EQ(machine_->run(to_idle).cause, StopCause::Idle);
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 0u);
  const std::vector<Logged> first = bus_.log;
  ASSERT_EQ(first.size(), 1u);

  machine_->restore(before);
  EXPECT_EQ(*machine_->peek_scs(kIspr0), 1u);
  EXPECT_EQ(*machine_->peek_scs(kIser0), 1u);
  EXPECT_EQ(*machine_->peek_scs(kIpr0), 0x60u);
  bus_.log.clear();
  scheduler_.reset();
  EXPECT_EQ(machine_->run(to_idle).cause, StopCause::Idle);
  EXPECT_EQ(bus_.values(), (std::vector<std::uint32_t>{0xAB}));
}

}  // namespace
}  // namespace velmo::sim
