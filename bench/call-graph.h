#pragma once
// The call graph that GCC writes with -fcallgraph-info=su (one VCG file per translation unit,
// ".ci"), joined over all units, with each function's frame size from its -fstack-usage file
// (".su"). Node titles are the linkage names, prefixed with the unit's name for functions of
// internal linkage; a function is defined in one unit and appears as a bare declaration in the
// units that call it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo::bench {

inline constexpr const char* kIndirectCall = "__indirect_call";

struct CallSite {
  std::string target;    // node title, or kIndirectCall
  std::string location;  // "file:line:col" of the call
};

struct FunctionNode {
  std::string title;
  std::string name;      // "default_cb", "mdelay.constprop": without scope, type and parameters
  std::string location;  // "file:line:col" of the definition; empty for a declaration
  std::optional<std::uint32_t> frame;  // bytes; none for a function without stack data
  bool dynamic = false;                // the frame grows at run time beyond `frame`
  std::vector<CallSite> calls;
};

class CallGraph {
 public:
  // One translation unit: its call graph and, when the file exists, its stack usage (the frames
  // in `su` win over the figures in the graph's labels). Throws std::runtime_error naming the
  // file and line of what cannot be read.
  void add_unit(const std::filesystem::path& ci, const std::filesystem::path& su);

  // Functions that the optimiser folded into one (identical code): a declaration-only node whose
  // linkage name `alias_of(name)` maps to the linkage name of a defined function takes over
  // that function's frame and calls.
  void resolve_aliases(const std::function<std::string(const std::string&)>& alias_of);

  const std::map<std::string, FunctionNode>& nodes() const { return nodes_; }
  // Defined functions whose name (without the optimiser's ".constprop"-style suffix) is `name`.
  std::vector<const FunctionNode*> find(const std::string& name) const;

 private:
  std::map<std::string, FunctionNode> nodes_;
};

// "void {anonymous}::blink(void*)" -> "blink"; "mdelay.constprop" stays.
std::string function_name(const std::string& label_line);
// "/tmp/x.ltrans0.o:_Z4deepv" -> "_Z4deepv": the title without its unit.
std::string linkage_name(const std::string& title);
// "mdelay.constprop" -> "mdelay".
std::string without_clone_suffix(const std::string& name);

}  // namespace velmo::bench
