#pragma once
// What the run loop tells an execution observer (coverage, a cycle profile): every instruction
// it retires with the core cycles it took, passes of a busy wait that fast-forward skipped, and
// exception entries and returns with their cycles.
//
// Cycles are the difference of the machine's cycle count across the event, so whatever timing
// model is in force (wait states included) is what the observer sees, and the cycles of all
// events of a run, the cycles slept included, add up to the cycles the run took. The same holds
// for instructions.
//
// Attribution of exceptions: the entry's cycles are an event of their own, reported after the
// core has stacked the frame and stands at the handler's first instruction; the return's cycles
// are reported after the instruction that branched to EXC_RETURN has retired.

#include <cstdint>

namespace velmo::sim {

class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;
  // The instruction at `address` retired after `cycles` core cycles. `passed` is false for an
  // instruction of an IT block whose condition failed, which retires as no operation.
  virtual void on_retired(std::uint32_t address, std::uint64_t cycles, bool passed) = 0;
  // Fast-forward skipped `passes` more passes of the loop whose last pass was the most recent
  // `instructions_per_pass` retired instructions, each pass costing the same as that one.
  virtual void on_passes_skipped(std::uint64_t instructions_per_pass, std::uint64_t passes) = 0;
  // Exception `number` was taken: the handler starts at `handler`.
  virtual void on_exception_entry(std::uint32_t number, std::uint32_t handler,
                                  std::uint64_t cycles) = 0;
  // The innermost handler returned to `to`.
  virtual void on_exception_return(std::uint32_t to, std::uint64_t cycles) = 0;
  // The core slept for `cycles` core clock cycles after a WFI or WFE (or SLEEPONEXIT): time in
  // which no instruction ran.
  virtual void on_slept(std::uint64_t /*cycles*/) {}
};

}  // namespace velmo::sim
