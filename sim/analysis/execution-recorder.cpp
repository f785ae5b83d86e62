/*
 * Counts what instructions, source lines and functions cost while the image runs and, with
 * profiling on, rebuilds the call stack from control flow alone. An instruction goes through
 * transfer, which judges the step from the previous one, and then through charge, which books its
 * cycles. The previous instruction, the frames and their counters form a context, which an
 * exception sets aside and its return restores. finish comes last, because open frames hand over
 * their costs only when popped.
 */
#include "analysis/execution-recorder.h"

#include <cstdio>

#include "core/busy-wait.h"
#include "core/counted-loop.h"

namespace velmo::sim::analysis {
namespace {

constexpr std::size_t kMaxDepth = 512;  // deeper means the stack was misread: start afresh

static_assert(ExecutionRecorder::kRingSize >= BusyWaitDetector::kMaxPass &&
                  ExecutionRecorder::kRingSize >= CountedLoopDetector::kMaxOps,
              "the ring must hold the longest pass that fast-forward skips");

std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

}  // namespace

ExecutionRecorder::ExecutionRecorder(const CodeMap& map, bool profile)
    : map_(map), profile_(profile) {
  const std::size_t lo = map.size() / 2;
  retired_.assign(lo, 0);
  passed_.assign(lo, 0);
  taken_.assign(lo, 0);
  cycles_.assign(lo, 0);
  dynamic_of_.assign(lo, kNone);
  line_entries_.assign(map.lines().size(), 0);
  function_entries_.assign(map.functions().size(), 0);
}

// ---- The observer ----

void ExecutionRecorder::on_retired(std::uint32_t address, std::uint64_t cycles, bool passed) {
  // Code outside flash has no slot in the tables. Clearing pending makes the next instruction in
  // flash a fresh entry, not a step from an unrelated address.
  if (!map_.covers(address)) {
    outside_cycles_ += cycles;
    ++outside_instructions_;
    total_cycles_ += cycles;
    ++total_instructions_;
    context_.cycles += cycles;
    ++context_.instructions;
    context_.pending = kNone;
    return;
  }
  // An IT instruction whose condition failed costs its cycle but does not take control
  // anywhere: the transfer is seen from the instruction before it.
  if (passed) transfer(context_.pending, address, 1);
  // The transfer must come first: it pushes or pops frames, so a callee's first instruction is
  // already paid by the callee and a return's target by the caller.
  charge(address, cycles, 1, passed, 1);
  ring_[ring_next_ % kRingSize] = {address, static_cast<std::uint32_t>(cycles), passed};
  ++ring_next_;
  if (passed) context_.pending = address;
}

void ExecutionRecorder::on_passes_skipped(std::uint64_t instructions_per_pass,
                                          std::uint64_t passes) {
  if (instructions_per_pass == 0 || instructions_per_pass > kRingSize ||
      instructions_per_pass > ring_next_ || passes == 0) {
    return;
  }
  // The last pass, from its first instruction to the branch back: each of its transfers (the
  // one from the branch back to the head first) and costs happens `passes` more times. The
  // stack is the same before and after a pass, and the branch back stays pending.
  const std::size_t first = ring_next_ - instructions_per_pass;
  std::uint32_t from = context_.pending;
  // With ring_next_ at 10 and 3 instructions per pass, this replays entries 7, 8 and 9.
  for (std::size_t i = first; i < ring_next_; ++i) {
    const Retirement& r = ring_[i % kRingSize];
    if (r.passed) {
      transfer(from, r.address, passes);
      from = r.address;
    }
    charge(r.address, r.cycles, 1, r.passed, passes);
  }
}

void ExecutionRecorder::on_exception_entry(std::uint32_t, std::uint32_t handler,
                                           std::uint64_t cycles) {
  // The handler gets counters and a stack of its own, so its cycles stay out of the call edges of
  // the code it interrupted.
  interrupted_.push_back(std::move(context_));
  context_ = Context{};
  if (map_.covers(handler)) {
    // The handler's first instruction, still to come, enters its line and function.
    if (profile_) start_root(handler);
    // Entry cycles carry an instruction count of 0, as nothing has retired yet; the root frame
    // already exists, so its node is charged too.
    charge(handler, cycles, 0, true, 1);
  } else {
    outside_cycles_ += cycles;
    total_cycles_ += cycles;
  }
}

void ExecutionRecorder::on_exception_return(std::uint32_t, std::uint64_t cycles) {
  const std::uint32_t last = context_.pending;
  if (last != kNone) {
    charge(last, cycles, 0, true, 1);
  } else {
    outside_cycles_ += cycles;
    total_cycles_ += cycles;
  }
  while (!context_.frames.empty()) pop_frame();
  if (interrupted_.empty()) {
    context_ = Context{};
  } else {
    context_ = std::move(interrupted_.back());
    interrupted_.pop_back();
  }
}

void ExecutionRecorder::finish() {
  // Unwinds the running context, then the interrupted ones from the innermost outwards. Each is
  // made current first, because pop_frame measures a frame against its own context's counters.
  for (;;) {
    while (!context_.frames.empty()) pop_frame();
    if (interrupted_.empty()) break;
    context_ = std::move(interrupted_.back());
    interrupted_.pop_back();
  }
}

// ---- Counting ----

void ExecutionRecorder::charge(std::uint32_t address, std::uint64_t cycles,
                               std::uint64_t instructions, bool passed, std::uint64_t times) {
  const std::uint32_t i = address >> 1;
  retired_[i] += instructions * times;
  if (passed) passed_[i] += instructions * times;
  cycles_[i] += cycles * times;
  total_cycles_ += cycles * times;
  total_instructions_ += instructions * times;
  if (!profile_) return;
  context_.cycles += cycles * times;
  context_.instructions += instructions * times;
  if (!context_.frames.empty()) nodes_[context_.frames.back().node].cycles += cycles * times;
  // An address without a function symbol is assigned once, to the function whose frame first
  // executed it, and cost_function reads that back.
  if (map_.function_of(address) == kNone && dynamic_of_[i] == kNone && !context_.frames.empty()) {
    dynamic_of_[i] = context_.frames.back().function;
  }
}

void ExecutionRecorder::transfer(std::uint32_t from, std::uint32_t to, std::uint64_t times) {
  const std::uint32_t line = map_.line_of(to);
  const std::uint32_t function = map_.function_of(to);
  if (from == kNone) {
    if (line != kNone) line_entries_[line] += times;
    if (function != kNone && map_.functions()[function].start == to) {
      function_entries_[function] += times;
    }
    if (profile_ && context_.frames.empty()) start_root(to);
    return;
  }
  const ThumbInstruction& insn = map_.instruction(from);
  const bool in_sequence = to == from + insn.size();
  if (insn.flow == Flow::CondBranch && to == insn.target && !in_sequence)
    taken_[from >> 1] += times;
  if (line != kNone) {
    // A return to the instruction after a call goes on with the call's line: it enters a line
    // only when the call was the last of its own.
    const std::uint32_t site = insn.flow == Flow::WritesPc ? call_before(to) : kNone;
    // A gap after a Plain or It instruction is no jump: instructions with a failed condition lay
    // between. A real jump enters the line even from the same line, so a one-line loop counts
    // again at each branch back.
    const bool jumped = !in_sequence && insn.flow != Flow::Plain && insn.flow != Flow::It;
    const bool entered =
        site != kNone ? line != map_.line_of(site) : jumped || line != map_.line_of(from);
    if (entered) line_entries_[line] += times;
  }
  // A recursive call enters the function again, while a branch back to its first instruction from
  // inside does not.
  if (function != kNone && map_.functions()[function].start == to &&
      (insn.flow == Flow::Call || map_.function_of(from) != function)) {
    function_entries_[function] += times;
  }
  if (profile_) follow_stack(from, to, times);
}

// Finds the call that a return to this address would come from. Flash is decoded at every
// halfword, so the size check matters: for 0x104 it accepts a 4-byte call at 0x100 or a 2-byte one
// at 0x102, but not a 2-byte call at 0x100.
std::uint32_t ExecutionRecorder::call_before(std::uint32_t address) const {
  for (const std::uint32_t size : {4u, 2u}) {
    if (address < size) continue;
    const ThumbInstruction& insn = map_.instruction(address - size);
    if (insn.flow == Flow::Call && insn.size() == size) return address - size;
  }
  return kNone;
}

// ---- The call stack ----

std::uint32_t ExecutionRecorder::function_for_entry(std::uint32_t address) {
  // Entry addresses without a symbol are numbered after the known functions: with 40 of those, the
  // first such address becomes 40.
  if (const std::uint32_t f = map_.function_of(address); f != kNone) return f;
  const auto [it, fresh] = dynamic_index_.try_emplace(
      address, static_cast<std::uint32_t>(map_.functions().size() + dynamic_starts_.size()));
  if (fresh) dynamic_starts_.push_back(address);
  return it->second;
}

// Nodes form a tree of call paths: a function reached from two different parents has two nodes,
// each with its own cycles. A root has the parent kNone.
std::uint32_t ExecutionRecorder::node_for(std::uint32_t parent, std::uint32_t function) {
  const auto [it, fresh] = node_index_.try_emplace(pair_key(parent, function),
                                                   static_cast<std::uint32_t>(nodes_.size()));
  if (fresh) nodes_.push_back({parent, function, 0});
  return it->second;
}

void ExecutionRecorder::start_root(std::uint32_t address) {
  const std::uint32_t f = function_for_entry(address);
  context_.frames.push_back(
      {f, kNone, kNone, node_for(kNone, f), false, context_.cycles, context_.instructions});
}

void ExecutionRecorder::push_frame(std::uint32_t callee, std::uint32_t site,
                                   std::uint32_t return_address, bool tail, std::uint64_t times) {
  // Dropped frames are not popped, so their edges get no cycles for the calls still open; the
  // callee goes on as a root.
  if (context_.frames.size() >= kMaxDepth) context_.frames.clear();
  if (context_.frames.empty()) {
    context_.frames.push_back({callee, kNone, kNone, node_for(kNone, callee), false,
                               context_.cycles, context_.instructions});
    return;
  }
  const Frame& top = context_.frames.back();
  const auto [it, fresh] =
      edge_index_.try_emplace(pair_key(site, callee), static_cast<std::uint32_t>(edges_.size()));
  if (fresh) edges_.push_back({top.function, callee, site, 0, 0, 0});
  edges_[it->second].calls += times;
  const std::uint32_t node = node_for(top.node, callee);
  context_.frames.push_back(
      {callee, return_address, it->second, node, tail, context_.cycles, context_.instructions});
}

void ExecutionRecorder::pop_frame() {
  const Frame frame = context_.frames.back();
  context_.frames.pop_back();
  if (frame.edge != kNone) {
    CallEdge& edge = edges_[frame.edge];
    // Cost including callees: a frame pushed at 100 cycles and popped at 140 adds 40.
    edge.cycles += context_.cycles - frame.cycles_at;
    edge.instructions += context_.instructions - frame.instructions_at;
  }
}

void ExecutionRecorder::follow_stack(std::uint32_t from, std::uint32_t to, std::uint64_t times) {
  const ThumbInstruction& insn = map_.instruction(from);
  const bool in_sequence = to == from + insn.size();
  if (context_.frames.empty()) {
    start_root(to);
    return;
  }
  if (insn.flow == Flow::Call && !in_sequence) {
    push_frame(function_for_entry(to), from, from + insn.size(), false, times);
    return;
  }
  if (insn.flow == Flow::WritesPc) {
    // A return: to the innermost frame's return address. The frames of tail calls share their
    // caller's return address and end with it.
    std::size_t depth = context_.frames.size();
    while (depth > 0 && context_.frames[depth - 1].return_address != to) --depth;
    if (depth > 0) {
      bool tail = false;
      while (context_.frames.size() >= depth) {
        tail = context_.frames.back().tail;
        pop_frame();
      }
      // If A was called with return address 0x120 and tail-calls B, both frames hold 0x120: B's
      // return pops B and, as B is marked tail, A too. Recursion from one site repeats the address
      // without the mark, so popping stops there.
      while (tail && !context_.frames.empty() && context_.frames.back().return_address == to) {
        tail = context_.frames.back().tail;
        pop_frame();
      }
    }
    if (context_.frames.empty()) {
      start_root(to);
      return;
    }
  }
  // A pc write that matched no frame comes here as well: a jump table stays inside the function
  // and changes nothing, while a jump into another function pushes a frame with the caller's
  // return address.
  const std::uint32_t f = map_.function_of(to);
  if (f != kNone && f != context_.frames.back().function) {
    // Into another function without a call: a tail call.
    push_frame(f, from, context_.frames.back().return_address, true, times);
  }
}

// ---- Names ----

std::uint32_t ExecutionRecorder::function_count() const {
  return static_cast<std::uint32_t>(map_.functions().size() + dynamic_starts_.size());
}

std::string ExecutionRecorder::function_name(std::uint32_t f) const {
  if (f < map_.functions().size()) return map_.functions()[f].name;
  char text[24];
  std::snprintf(text, sizeof text, "0x%08X", function_start(f));
  return text;
}

std::uint32_t ExecutionRecorder::function_start(std::uint32_t f) const {
  if (f < map_.functions().size()) return map_.functions()[f].start;
  return dynamic_starts_[f - map_.functions().size()];
}

std::uint32_t ExecutionRecorder::cost_function(std::uint32_t address) const {
  // The symbol table wins; the fallback is the owner that charge recorded, which exists only after
  // a run with profiling.
  if (const std::uint32_t f = map_.function_of(address); f != kNone) return f;
  return (address >> 1) < dynamic_of_.size() ? dynamic_of_[address >> 1] : kNone;
}

}  // namespace velmo::sim::analysis
