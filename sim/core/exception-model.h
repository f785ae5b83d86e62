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
//
// Priorities (ARMv7-M B1.5.4): Reset, NMI and HardFault are fixed at -3, -2 and -1; the other
// exceptions take their byte from SHPR1 to SHPR3 or the NVIC's IPR. Only the group priority
// (the bits above AIRCR.PRIGROUP) decides preemption: an exception preempts when its group
// priority is below the execution priority, which is the lowest group priority among the
// active exceptions, lowered further by BASEPRI (when not 0), PRIMASK (to 0) and FAULTMASK (to
// -1). Among pending exceptions the lower priority value goes first, then the lower number.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/memory.h"
#include "core/system-control-space.h"

namespace velmo::sim {

// Exception numbers.
namespace exception_number {
inline constexpr std::uint32_t kNmi = 2;
inline constexpr std::uint32_t kHardFault = 3;
inline constexpr std::uint32_t kMemManage = 4;
inline constexpr std::uint32_t kBusFault = 5;
inline constexpr std::uint32_t kUsageFault = 6;
inline constexpr std::uint32_t kSvCall = 11;
inline constexpr std::uint32_t kPendSv = 14;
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
  // From the end of one handler to the start of the next (the Cortex-M3 TRM r1p1 §5.6).
  static constexpr std::uint64_t kTailChainCycles = 6;

  // `active`: the exceptions being handled, innermost last (part of the run state).
  ExceptionModel(Engine& engine, Memory& memory, SystemControlSpace& scs,
                 std::vector<std::uint32_t>& active)
      : engine_(engine), memory_(memory), scs_(scs), active_(active) {}

  bool in_handler() const { return !active_.empty(); }
  // PRIMASK, BASEPRI or FAULTMASK may have changed (an MSR or CPS ran, a debugger wrote them, a
  // reset or a snapshot's restore): they are read from the engine again when next needed. Only
  // these change them; the model keeps them between, as reading them costs an engine call.
  void masks_changed() { masks_known_ = false; }
  // SysTick's request, when it comes, preempts what runs now.
  bool can_take_interrupt() const;

  // What the pending exceptions come to at an instruction boundary: the exception to take now,
  // 0 for none (none pending, none that preempts the active handlers, or held back by PRIMASK,
  // BASEPRI or FAULTMASK).
  std::uint32_t choose() const;
  // A pending exception would preempt the active handlers and BASEPRI and FAULTMASK, whatever
  // PRIMASK says: it ends a WFI even while PRIMASK holds it back (the ARMv7-M ARM, B1.5.19).
  bool wakes_from_wfi() const;
  // At an exception return from the innermost handler: the pending exception that preempts the
  // execution priority the return comes back to, which is then tail-chained; 0 for none.
  std::uint32_t tail_chain_candidate() const;
  // Exception `late` became pending while `number`'s frame was stacked: it is taken instead when
  // it would preempt `number` (late arrival).
  bool arrives_late(std::uint32_t late, std::uint32_t number) const;

  // Takes exception `number` with `return_address` stacked; on success `pc` is the handler's
  // first instruction.
  ExceptionResult exception_entry(std::uint32_t number, std::uint32_t return_address,
                                  std::uint32_t& pc);
  // The handler branched to `exc_return`; on success `pc` is where the frame returns to.
  ExceptionResult exception_return(std::uint32_t exc_return, std::uint32_t& pc);
  // The handler branched to `exc_return` while exception `number` is pending and preempts what
  // the return comes back to: `number`'s handler starts without unstacking and stacking again
  // (tail-chaining); on success `pc` is its first instruction.
  ExceptionResult tail_chain(std::uint32_t exc_return, std::uint32_t number, std::uint32_t& pc);
  // Right after exception_entry(): exception `late` arrived while the frame was stacked and is
  // taken instead (arrives_late()); the one stacked for is pending again. On success `pc` is
  // `late`'s first instruction.
  ExceptionResult late_arrival(std::uint32_t late, std::uint32_t& pc);
  // A fault of kind `kind` (UsageFault, BusFault, HardFault) at `pc`: taken as itself when
  // enabled, escalated to HardFault otherwise, and a lock-up inside HardFault.
  ExceptionResult take_fault(std::uint32_t kind, const std::string& cause, std::uint32_t& pc);

 private:
  void push_stack(std::uint32_t frame_sp, std::uint32_t return_address, bool realign);
  // The handler address of exception `number` from the vector table, or why it cannot start.
  ExceptionResult read_vector(std::uint32_t number, std::uint32_t& handler) const;
  ExceptionResult check_exc_return(std::uint32_t exc_return) const;
  // Priorities: the byte (or Reset, NMI and HardFault's fixed negative ones), its group, and
  // the execution priority from the active exceptions but `skip_innermost` of them, and from
  // the mask registers.
  int priority(std::uint32_t number) const;
  int group(int priority) const;
  int active_priority(std::size_t skip_innermost) const;
  int mask_priority(bool with_primask = true) const;
  // The exception becomes active (its pending state cleared), or stops being active.
  void activate(std::uint32_t number);
  void deactivate(std::uint32_t number);
  void report_state();
  // The frame stacked stays; exception `number` becomes the active one, at `handler`.
  void switch_handler(std::uint32_t number, std::uint32_t handler, std::uint32_t& pc);

  Engine& engine_;
  Memory& memory_;
  SystemControlSpace& scs_;
  std::vector<std::uint32_t>& active_;
  // PRIMASK, BASEPRI and FAULTMASK as last read, while masks_known_.
  mutable std::array<std::uint32_t, 3> masks_{};
  mutable bool masks_known_ = false;
};

}  // namespace velmo::sim
