/*
 * Parses GCC's call graph and stack usage text into one map of nodes keyed by title. add_unit
 * loads a unit's .su figures first, then walks its .ci, where node lines fill in functions and
 * edge lines append calls to their source. The shared key lets a declaration in one unit and the
 * definition in another fill the same node, in either order. resolve_aliases works on the nodes
 * that still have no location, so it must run after the last add_unit; a lookup by name before
 * that misses the folded functions.
 */
#include "call-graph.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace velmo::bench {
namespace {

// The quoted value after `key: ` on a VCG line, with \n and \" unescaped; nullopt when absent.
std::optional<std::string> field(const std::string& line, const std::string& key) {
  const std::string start = key + ": \"";
  const std::size_t at = line.find(start);
  if (at == std::string::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = at + start.size(); i < line.size(); ++i) {
    // An escaped quote must not end the value, so the character after a backslash is taken here
    // and skipped; only n changes its meaning.
    if (line[i] == '\\' && i + 1 < line.size()) {
      out += line[i + 1] == 'n' ? '\n' : line[i + 1];
      ++i;
    } else if (line[i] == '"') {
      return out;
    } else {
      out += line[i];
    }
  }
  // A value whose closing quote is missing counts as absent, which add_unit reports for titles,
  // labels and edge ends.
  return std::nullopt;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    out.push_back(text.substr(from, at - from));
  // The rest after the last newline is added even when empty, so the result has at least one
  // element and add_unit can read parts[0] unchecked.
  out.push_back(text.substr(from));
  return out;
}

// The name from the title's linkage name (a variadic function's label reads ")"), with the
// clone's suffix kept: "printi.part".
std::string name_from_title(const std::string& title) {
  std::string mangled = linkage_name(title);
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, hence free as the deleter. The clone suffix is cut
  // off before demangling and put back afterwards.
  const std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(without_clone_suffix(mangled).c_str(), nullptr, nullptr, &status),
      &std::free);
  if (status != 0 || !plain) return mangled;
  const std::size_t dot = mangled.find('.');
  return function_name(plain.get()) + (dot == std::string::npos ? "" : mangled.substr(dot));
}

std::string node_name(const std::string& label_line, const std::string& title) {
  std::string name = function_name(label_line);
  // A label that GCC printed badly, or as the bare linkage name of a clone.
  const bool usable = !name.empty() && !name.starts_with("_Z") &&
                      (std::isalpha(static_cast<unsigned char>(name[0])) != 0 || name[0] == '_');
  return usable ? name : name_from_title(title);
}

[[noreturn]] void bad(const std::filesystem::path& file, int line, const std::string& what) {
  throw std::runtime_error(file.string() + ":" + std::to_string(line) + ": " + what);
}

}  // namespace

std::string function_name(const std::string& label_line) {
  std::string s = label_line;
  // The parameter list is the last top-level parenthesis group.
  if (!s.empty() && s.back() == ')') {
    // Counting depth from the end copes with nested groups: in "f(void (*)(int))" the depth
    // returns to 0 only at the parenthesis after f, which leaves "f".
    int depth = 0;
    for (std::size_t i = s.size(); i-- > 0;) {
      if (s[i] == ')') ++depth;
      if (s[i] == '(' && --depth == 0) {
        s.resize(i);
        break;
      }
    }
  }
  // The parameters must be gone by now, as they can hold spaces and scopes of their own. "void
  // {anonymous}::blink" loses its return type here and its scope below.
  const std::size_t space = s.rfind(' ');
  if (space != std::string::npos) s = s.substr(space + 1);
  const std::size_t scope = s.rfind("::");
  if (scope != std::string::npos) s = s.substr(scope + 2);
  return s;
}

std::string linkage_name(const std::string& title) {
  const std::size_t colon = title.rfind(':');
  return colon == std::string::npos ? title : title.substr(colon + 1);
}

std::string without_clone_suffix(const std::string& name) { return name.substr(0, name.find('.')); }

namespace {

struct Usage {
  std::uint32_t bytes;
  bool dynamic;
};

// GCC writes "dynamic,bounded" when its byte count already covers the run-time growth, so such a
// frame counts as fixed.
bool is_dynamic(const std::string& qualifier) {
  return qualifier.find("dynamic") != std::string::npos &&
         qualifier.find("bounded") == std::string::npos;
}

// .su lines: "file:line:col:name<TAB>bytes<TAB>qualifier", keyed by "file:line:col".
std::map<std::string, Usage> read_stack_usage(const std::filesystem::path& su) {
  std::map<std::string, Usage> out;
  std::ifstream in(su);
  // A missing file gives an empty map, and add_unit then takes the frames from the graph's labels.
  if (!in) return out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty()) continue;
    const std::size_t tab1 = line.find('\t');
    // A missing first tab is passed on as npos, so the one check below catches both cases;
    // searching from npos + 1 would wrap to the line's start.
    const std::size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) bad(su, n, "not a stack-usage line");
    std::size_t colon = 0;
    // The third colon ends the key: "cpu.cpp:12:6:void f()" gives "cpu.cpp:12:6", the same text as
    // a node's location. A colon past the first tab belongs to another column.
    for (int i = 0; i < 3; ++i) {
      colon = line.find(':', colon + 1);
      if (colon == std::string::npos || colon > tab1) bad(su, n, "no file:line:col");
    }
    try {
      out[line.substr(0, colon)] = {
          static_cast<std::uint32_t>(std::stoul(line.substr(tab1 + 1, tab2 - tab1 - 1))),
          is_dynamic(line.substr(tab2 + 1))};
    } catch (const std::exception&) {
      bad(su, n, "no byte count");
    }
  }
  return out;
}

}  // namespace

void CallGraph::add_unit(const std::filesystem::path& ci, const std::filesystem::path& su) {
  const std::map<std::string, Usage> usage = read_stack_usage(su);
  std::ifstream in(ci);
  if (!in) throw std::runtime_error("cannot read " + ci.string());
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.starts_with("node:")) {
      const auto title = field(line, "title");
      const auto label = field(line, "label");
      if (!title || !label) bad(ci, n, "node without title or label");
      // The placeholder for indirect calls gets no node of its own; it stays visible as the target
      // of the calls that use it.
      if (*title == kIndirectCall) continue;
      const std::vector<std::string> parts = split_lines(*label);
      FunctionNode& node = nodes_[*title];
      node.title = *title;
      if (parts.size() < 3) {  // a declaration: name and the location of the declaration
        // A declaration must not replace the name that a definition in an earlier unit has set.
        if (node.name.empty()) node.name = node_name(parts[0], *title);
        continue;
      }
      // A definition: name, location, "N bytes (qualifier)".
      node.name = node_name(parts[0], *title);
      node.location = parts[1];
      const auto it = usage.find(node.location);
      if (it != usage.end()) {
        node.frame = it->second.bytes;
        node.dynamic = it->second.dynamic;
        continue;
      }
      try {
        // stoul stops at the first non-digit, so "16 bytes (static)" gives 16.
        node.frame = static_cast<std::uint32_t>(std::stoul(parts[2]));
      } catch (const std::exception&) {
        bad(ci, n, "no frame size in \"" + parts[2] + "\"");
      }
      node.dynamic = is_dynamic(parts[2]);
    } else if (line.starts_with("edge:")) {
      const auto source = field(line, "sourcename");
      const auto target = field(line, "targetname");
      if (!source || !target) bad(ci, n, "edge without source or target");
      // An edge may name a function before its node line has been read, so both ends are created
      // on demand.
      FunctionNode& node = nodes_[*source];
      node.title = *source;
      node.calls.push_back({*target, field(line, "label").value_or("")});
      if (*target != kIndirectCall) nodes_[*target].title = *target;
    }
  }
}

void CallGraph::resolve_aliases(const std::function<std::string(const std::string&)>& alias_of) {
  for (auto& [title, node] : nodes_) {
    if (!node.location.empty()) continue;
    const std::string target = alias_of(linkage_name(title));
    if (target.empty()) continue;
    for (const auto& [other_title, other] : nodes_) {
      if (!other.location.empty() && linkage_name(other_title) == target) {
        // Copying the whole node also overwrites the title, which has to keep matching the map
        // key. The copied location makes the alias count as defined from here on.
        const std::string title_of_alias = node.title;
        node = other;
        node.title = title_of_alias;
        break;
      }
    }
  }
}

// Several clones of one function can match. The pointers lead into the graph's own nodes, so the
// graph must outlive them.
std::vector<const FunctionNode*> CallGraph::find(const std::string& name) const {
  std::vector<const FunctionNode*> out;
  for (const auto& [title, node] : nodes_) {
    if (!node.location.empty() && without_clone_suffix(node.name) == name) out.push_back(&node);
  }
  return out;
}

}  // namespace velmo::bench
