#pragma once
// Records a run for coverage and the cycle profile, as an observer of the run loop.
//
// Per instruction: how often it retired (and with its IT condition passed), its cycles, and for
// a conditional branch how often it was taken (seen from where control went next). Per source
// line: how often control entered it, that is an instruction of the line retired after one of
// another line, or after a transfer of control that did not go on in sequence (a loop's branch
// back enters its line again; a return from a call enters only a line other than the call's).
// Per function: how often control entered its first instruction from elsewhere (a call, a tail
// branch, an exception).
//
// With the profile on, also the call stack: BL and BLX push a frame that the return to the
// instruction after them pops (a write of PC by BX, POP or LDR whose target is a frame's return
// address, innermost first). A branch that takes control to another function's start, or
// control that passes into another function without a call, is a tail call: the function
// appears called from the one that branched, at the branch, and the return that ends it ends
// the function that branched too. Each exception handler is the root of a stack of its own; the
// interrupted stack resumes at its return. Entry cycles are charged to the handler's first
// instruction, return cycles to the instruction that returned; neither counts as an
// instruction. Cycles the core slept are charged to nothing and counted apart.
//
// Passes that fast-forward skipped are replayed once from the last pass's record with their
// counts multiplied, so the record is the same as with fast-forward off.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "analysis/code-map.h"
#include "core/execution-observer.h"

namespace velmo::sim::analysis {

struct CallEdge {
  std::uint32_t caller = kNone;  // function indices (see ExecutionRecorder::function_name)
  std::uint32_t callee = kNone;
  std::uint32_t site = 0;  // the calling instruction
  std::uint64_t calls = 0;
  std::uint64_t cycles = 0;  // inclusive
  std::uint64_t instructions = 0;
};

struct StackNode {
  std::uint32_t parent = kNone;
  std::uint32_t function = kNone;
  std::uint64_t cycles = 0;  // exclusive, in this stack
};

class ExecutionRecorder final : public ExecutionObserver {
 public:
  static constexpr std::size_t kRingSize = 1024;  // more than the longest pass fast-forward skips

  ExecutionRecorder(const CodeMap& map, bool profile);

  void on_retired(std::uint32_t address, std::uint64_t cycles, bool passed) override;
  void on_passes_skipped(std::uint64_t instructions_per_pass, std::uint64_t passes) override;
  void on_exception_entry(std::uint32_t number, std::uint32_t handler,
                          std::uint64_t cycles) override;
  void on_exception_return(std::uint32_t to, std::uint64_t cycles) override;
  // Slept cycles are no instruction's and no function's cost: counted apart.
  void on_slept(std::uint64_t cycles) override { slept_cycles_ += cycles; }
  // Closes the open frames (their calls' inclusive costs run to here). Once, at the end.
  void finish();

  const CodeMap& map() const { return map_; }
  std::uint64_t retired(std::uint32_t a) const { return at(retired_, a); }
  std::uint64_t passed(std::uint32_t a) const { return at(passed_, a); }
  std::uint64_t taken(std::uint32_t a) const { return at(taken_, a); }
  std::uint64_t cycles(std::uint32_t a) const { return at(cycles_, a); }
  std::uint64_t line_entries(std::uint32_t line) const { return line_entries_[line]; }
  std::uint64_t function_entries(std::uint32_t f) const { return function_entries_[f]; }
  // Cost outside flash (no instruction there is known): cycles and instructions.
  std::uint64_t outside_cycles() const { return outside_cycles_; }
  std::uint64_t outside_instructions() const { return outside_instructions_; }
  std::uint64_t total_cycles() const { return total_cycles_; }  // the slept ones not among them
  std::uint64_t slept_cycles() const { return slept_cycles_; }
  std::uint64_t total_instructions() const { return total_instructions_; }

  // The profile's functions: the image's own, then those named by their entry address where the
  // image has no symbols.
  std::uint32_t function_count() const;
  std::string function_name(std::uint32_t f) const;
  std::uint32_t function_start(std::uint32_t f) const;
  // The function an instruction's cost belongs to, or kNone.
  std::uint32_t cost_function(std::uint32_t address) const;
  const std::vector<CallEdge>& edges() const { return edges_; }
  const std::vector<StackNode>& nodes() const { return nodes_; }

 private:
  struct Frame {
    std::uint32_t function;
    std::uint32_t return_address;
    std::uint32_t edge;  // kNone for a root
    std::uint32_t node;
    bool tail;
    std::uint64_t cycles_at;
    std::uint64_t instructions_at;
  };
  struct Context {
    std::uint32_t pending = kNone;  // the last instruction retired, where it went not yet seen
    std::vector<Frame> frames;
    std::uint64_t cycles = 0;  // cost in this context so far
    std::uint64_t instructions = 0;
  };
  struct Retirement {
    std::uint32_t address;
    std::uint32_t cycles;
    bool passed;
  };

  static std::uint64_t at(const std::vector<std::uint64_t>& v, std::uint32_t a) {
    return (a >> 1) < v.size() ? v[a >> 1] : 0;
  }
  // Control went from `from` (kNone: nowhere, a fresh start) to `to`, `times` times.
  void transfer(std::uint32_t from, std::uint32_t to, std::uint64_t times);
  // The call instruction just before `address`, or kNone.
  std::uint32_t call_before(std::uint32_t address) const;
  void charge(std::uint32_t address, std::uint64_t cycles, std::uint64_t instructions, bool passed,
              std::uint64_t times);
  void follow_stack(std::uint32_t from, std::uint32_t to, std::uint64_t times);
  std::uint32_t function_for_entry(std::uint32_t address);
  void push_frame(std::uint32_t callee, std::uint32_t site, std::uint32_t return_address, bool tail,
                  std::uint64_t times);
  void pop_frame();
  std::uint32_t node_for(std::uint32_t parent, std::uint32_t function);
  void start_root(std::uint32_t address);

  const CodeMap& map_;
  const bool profile_;
  std::vector<std::uint64_t> retired_, passed_, taken_, cycles_;
  std::vector<std::uint64_t> line_entries_, function_entries_;
  std::uint64_t outside_cycles_ = 0, outside_instructions_ = 0;
  std::uint64_t total_cycles_ = 0, total_instructions_ = 0;
  std::uint64_t slept_cycles_ = 0;

  Context context_;
  std::vector<Context> interrupted_;
  std::array<Retirement, kRingSize> ring_{};
  std::size_t ring_next_ = 0;

  // Functions without symbols, by entry address; and which one an address's cost went to.
  std::vector<std::uint32_t> dynamic_starts_;
  std::unordered_map<std::uint32_t, std::uint32_t> dynamic_index_;
  std::vector<std::uint32_t> dynamic_of_;
  std::vector<CallEdge> edges_;
  std::unordered_map<std::uint64_t, std::uint32_t> edge_index_;  // site and callee
  std::vector<StackNode> nodes_;
  std::unordered_map<std::uint64_t, std::uint32_t> node_index_;  // parent and function
};

}  // namespace velmo::sim::analysis
