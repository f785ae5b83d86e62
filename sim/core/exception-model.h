#pragma once
// The ARMv7-M exception model as far as this core needs it, named after the architecture's own
// pseudocode: ExceptionEntry (PushStack, then ExceptionTaken), ExceptionReturn (the EXC_RETURN
// checks, then PopStack), and the escalation of a fault that cannot be taken to HardFault or to
// lock-up. Unicorn does none of it for an M-profile core, so the run loop calls these between
// two runs of the engine.
//
// Stack frames are eight words (R0-R3, R12, LR, the return address, xPSR), realigned to 8 bytes
// with CCR.STKALIGN and marked in xPSR bit 9. Thread mode may run on the process stack
// (CONTROL.SPSEL): its exceptions stack there, return with EXC_RETURN 0xFFFFFFFD and unstack
// from there; handlers always run on the main stack.

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/system-control-space.h"

namespace velmo::sim {

// Exception numbers.
namespace exception_number {
inline constexpr std::uint32_t kHardFault = 3;
inline constexpr std::uint32_t kMemManage = 4;
inline constexpr std::uint32_t kBusFault = 5;
inline constexpr std::uint32_t kUsageFault = 6;
inline constexpr std::uint32_t kSvCall = 11;
inline constexpr std::uint32_t kSysTick = 15;
}  // namespace exception_number

// "exception 15 (SysTick)".
std::string exception_label(std::uint32_t number);

// What an exception step came to: done, or the core locked up (with why).
class ExceptionResult {
 public:
  static ExceptionResult done() { return ExceptionResult(""); }
  static ExceptionResult lockup(std::string why) { return ExceptionResult(std::move(why)); }
  bool locked_up() const { return !why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  explicit ExceptionResult(std::string why) : why_(std::move(why)) {}
  std::string why_;
};

class ExceptionModel {
 public:
  static constexpr std::uint64_t kEntryCycles = 12;
  static constexpr std::uint64_t kReturnCycles = 12;

  // `active`: the exceptions being handled, innermost last (part of the run state).
  ExceptionModel(Engine& engine, Memory& memory, SystemControlSpace& scs,
                 std::vector<std::uint32_t>& active)
      : engine_(engine), memory_(memory), scs_(scs), active_(active) {}

  bool in_handler() const { return !active_.empty(); }
  // Thread mode with PRIMASK clear: an interrupt may be taken.
  bool can_take_interrupt() const;

  // Takes exception `number` with `return_address` stacked; on success `pc` is the handler's
  // first instruction.
  ExceptionResult exception_entry(std::uint32_t number, std::uint32_t return_address,
                                  std::uint32_t& pc);
  // The handler branched to `exc_return`; on success `pc` is where the frame returns to.
  ExceptionResult exception_return(std::uint32_t exc_return, std::uint32_t& pc);
  // A fault of kind `kind` (UsageFault, BusFault, HardFault) at `pc`: taken as itself when
  // enabled, escalated to HardFault otherwise, and a lock-up inside HardFault.
  ExceptionResult take_fault(std::uint32_t kind, const std::string& cause, std::uint32_t& pc);

 private:
  void push_stack(std::uint32_t frame_sp, std::uint32_t return_address, bool realign);

  Engine& engine_;
  Memory& memory_;
  SystemControlSpace& scs_;
  std::vector<std::uint32_t>& active_;
};

}  // namespace velmo::sim
