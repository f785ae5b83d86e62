/*
 * Finds the deepest stack use by a depth-first walk over the call graph. analyse_stack walks from
 * the two roots with one Walker, which remembers finished functions in done_ and holds the current
 * path in chain_. Whatever the walk cannot bound becomes a line in the report's problems, and the
 * walk carries on, so one run names as many causes as it can reach.
 */
#include "stack-analysis.h"

#include <algorithm>
#include <map>
#include <set>

namespace velmo::bench {

// The walk follows just the names listed, so a function newly installed behind one of these
// pointers has to be added here.
std::vector<IndirectTargets> firmware_indirect_targets() {
  return {
      {"board/board-opt.cpp", "the character sink putchar_func", {"null_putc", "lcd_putc"}},
      {"lib/error.cpp", "the error callback error_cb", {"default_cb"}},
  };
}

namespace {

// Cuts at the first colon; a location without one is returned whole.
std::string file_of(const std::string& location) { return location.substr(0, location.find(':')); }

class Walker {
 public:
  // Keeps references, so graph, table and report must outlive the walker.
  Walker(const CallGraph& graph, const std::vector<IndirectTargets>& indirect, StackReport& report)
      : graph_(graph), indirect_(indirect), report_(report) {}

  // Roots are looked up by name, while the walk itself goes by title, the key of the graph's
  // nodes.
  StackPath walk_root(const std::string& name) {
    const auto roots = graph_.find(name);
    if (roots.empty()) {
      problem("no function " + name + " in the call graph");
      return {};
    }
    return walk(roots.front()->title);
  }

 private:
  // The deepest chain from `title`, memoised; a function on the current chain again is recursion.
  StackPath walk(const std::string& title) {
    if (const auto it = done_.find(title); it != done_.end()) return it->second;
    const auto node_it = graph_.nodes().find(title);
    if (node_it == graph_.nodes().end() || !node_it->second.frame) {
      const std::string name = node_it != graph_.nodes().end() ? node_it->second.name : title;
      problem("no stack data for " + name);
      return done_[title] = StackPath{0, {name + " (?)"}};
    }
    const FunctionNode& node = node_it->second;
    // A function enters done_ only when its walk ends, so one still in progress gets past the
    // lookup above and is caught here. For a calling b calling a, the text is "recursion: a -> b
    // -> a".
    if (std::find(chain_.begin(), chain_.end(), title) != chain_.end()) {
      std::string cycle;
      for (auto it = std::find(chain_.begin(), chain_.end(), title); it != chain_.end(); ++it)
        cycle += graph_.nodes().at(*it).name + " -> ";
      problem("recursion: " + cycle + node.name);
      return StackPath{0, {node.name + " (recursion)"}};
    }
    if (node.dynamic) problem("the frame of " + node.name + " grows at run time");

    chain_.push_back(title);
    StackPath deepest;
    for (const CallSite& call : node.calls) {
      for (const std::string& target : targets_of(node, call)) {
        StackPath p = walk(target);
        // The test for an empty chain lets a callee of depth 0 still show in the path; on a tie
        // the first callee stays.
        if (p.depth > deepest.depth || deepest.chain.empty()) deepest = std::move(p);
      }
    }
    chain_.pop_back();

    StackPath out;
    // Callees run one after another, so just the deepest counts: a frame of 16 over callees of 40
    // and 24 gives 56.
    out.depth = *node.frame + deepest.depth;
    out.chain.push_back(node.name + " (" + std::to_string(*node.frame) + ")");
    out.chain.insert(out.chain.end(), deepest.chain.begin(), deepest.chain.end());
    return done_[title] = out;
  }

  std::vector<std::string> targets_of(const FunctionNode& caller, const CallSite& call) {
    if (call.target != kIndirectCall) return {call.target};
    const std::string file = file_of(call.location);
    for (const IndirectTargets& known : indirect_) {
      // The match is on the end of the path, so leading build directories do not matter. An entry
      // speaks for every indirect call in its file.
      if (!file.ends_with(known.call_site_file)) continue;
      std::vector<std::string> out;
      for (const std::string& name : known.targets) {
        const auto found = graph_.find(name);
        if (found.empty()) problem("indirect call at " + call.location + ": no function " + name);
        // Functions sharing a name are all followed, so the deepest of them counts.
        for (const FunctionNode* f : found) out.push_back(f->title);
      }
      note_resolved(caller, call, known);
      return out;
    }
    // No targets means no added depth; it is the recorded problem that keeps the result from
    // passing as bounded.
    problem("indirect call in " + caller.name + " at " + call.location + " has no known targets");
    return {};
  }

  void note_resolved(const FunctionNode& caller, const CallSite& call, const IndirectTargets& k) {
    for (const ResolvedCall& r : report_.resolved) {
      if (r.caller == caller.name && r.location == call.location) return;
    }
    report_.resolved.push_back({caller.name, call.location, k.what, k.targets});
  }

  // Drops repeats and keeps the order of discovery.
  void problem(const std::string& text) {
    if (std::find(report_.problems.begin(), report_.problems.end(), text) == report_.problems.end())
      report_.problems.push_back(text);
  }

  const CallGraph& graph_;
  const std::vector<IndirectTargets>& indirect_;
  StackReport& report_;
  std::vector<std::string> chain_;
  std::map<std::string, StackPath> done_;
};

}  // namespace

StackReport analyse_stack(const CallGraph& graph, const std::vector<IndirectTargets>& indirect) {
  StackReport report;
  Walker walker(graph, indirect, report);
  report.main_flow = walker.walk_root("entry");
  report.interrupt = walker.walk_root("systick_interrupt");
  // For example, 200 + 36 + 40 = 276 bytes.
  report.worst = report.main_flow.depth + kExceptionFrame + report.interrupt.depth;
  return report;
}

}  // namespace velmo::bench
