#pragma once
// The worst-case stack depth, computed from the call graph: the deepest chain of frames from the
// reset handler `entry`, plus the SysTick exception taken at that deepest point (the frame the core
// stacks, and the handler's own chain). Indirect calls are followed only where the code has a
// known, closed set of targets (IndirectTargets); any other indirect call, recursion, a frame that
// grows at run time or a function without stack data leaves the result unbounded, and is named.

#include <cstdint>
#include <string>
#include <vector>

#include "call-graph.h"

namespace velmo::bench {

// The Cortex-M3 stacks eight words on exception entry (r0-r3, r12, lr, pc, xPSR) and, with the
// 8-byte stack alignment that the core keeps on entry, up to one word of padding.
inline constexpr std::uint32_t kExceptionFrame = 8 * 4 + 4;

struct IndirectTargets {
  std::string call_site_file;  // the source file of the call: "board/board-opt.cpp"
  std::string what;            // "the character sink putchar_func"
  std::vector<std::string> targets;
};

// The firmware's two indirect calls. `putchar` calls through `putchar_func`, which holds
// `null_putc` from reset and `lcd_putc` once main installs it (board_stdout is called with
// nothing else); `error_set` calls the installed callback, which is only ever `default_cb`
// (error_init installs it, and error_set falls back to it when none is set).
std::vector<IndirectTargets> firmware_indirect_targets();

struct ResolvedCall {
  std::string caller;
  std::string location;
  std::string what;
  std::vector<std::string> targets;
};

struct StackPath {
  std::uint32_t depth = 0;
  std::vector<std::string> chain;  // "entry (16)", "main (8)", ...
};

struct StackReport {
  StackPath main_flow;      // from entry
  StackPath interrupt;      // from systick_interrupt
  std::uint32_t worst = 0;  // main_flow + kExceptionFrame + interrupt
  std::vector<ResolvedCall> resolved;
  std::vector<std::string> problems;  // recursion, unresolved calls, unknown frames
  bool bounded() const { return problems.empty(); }
};

StackReport analyse_stack(const CallGraph& graph, const std::vector<IndirectTargets>& indirect);

}  // namespace velmo::bench
