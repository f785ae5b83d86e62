#pragma once
// The NVIC tests' stand-in bus, whose registers and scheduled events raise and withdraw
// interrupt lines, the pieces of their hand-assembled programs, and the fixture that runs them.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.h"
#include "thumb-program.h"

namespace velmo::sim::nvic_test {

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
constexpr std::uint32_t kIcsrPendSvSet = 1u << 28;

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
using test::write_word;
inline void log_value(ThumbProgram& p, std::uint8_t value) {
  p.movs(0, value);
  p.str(0, 7);
}
inline void log_lr(ThumbProgram& p) {
  p.mov_from_lr(0);
  p.str(0, 7);
}
// A handler that logs `value` and returns in kHandlerCycles.
inline std::uint32_t mark_handler(ThumbProgram& p, std::uint8_t value) {
  const std::uint32_t at = p.here();
  log_value(p, value);
  p.bx_lr();
  return at;
}
// A handler that logs its EXC_RETURN (so whether it preempted a handler) and returns in
// kHandlerCycles.
inline std::uint32_t lr_handler(ThumbProgram& p) {
  const std::uint32_t at = p.here();
  log_lr(p);
  p.bx_lr();
  return at;
}
inline void msr_basepri(ThumbProgram& p, int rn) {
  p.raw(static_cast<std::uint16_t>(0xF380 | rn));
  p.raw(0x8811);
}
// Waits in thread mode until the word at kFlag is not 0 (a handler sets it).
inline void wait_for_flag(ThumbProgram& p) {
  p.mov32(3, kFlag);
  const std::uint32_t loop = p.here();
  p.ldr(0, 3);
  p.cmp(0, 0);
  p.beq(loop);
}
inline void set_flag(ThumbProgram& p) {
  p.mov32(3, kFlag);
  p.movs(0, 1);
  p.str(0, 3);
}
inline int vector(unsigned irq) { return 16 + static_cast<int>(irq); }

class NvicTest : public ::testing::Test {
 protected:
  // From reset to the idle loop.
  Stop run(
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
    Stop out = machine_->run(r);
    EXPECT_EQ(out.cause, StopCause::Idle) << out.message;
    return out;
  }
  const std::vector<ExceptionEvent>& exceptions() const { return machine_->exception_log(); }

  Scheduler scheduler_;
  Diagnostics diagnostics_;
  LineBus bus_{scheduler_};
  std::optional<Machine> machine_;
};

}  // namespace velmo::sim::nvic_test
