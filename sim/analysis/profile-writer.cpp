/*
 * Writes the recorded profile in two text forms. write_callgrind groups the instructions that cost
 * something by function, adds the call edges under their callers and prints one block per
 * function, shortening repeated names through Compressed and finding source places through
 * position. write_folded needs only the recorder's stack nodes: it walks from each node up to its
 * root and prints the path with the node's own cycles.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "analysis/reports.h"

namespace velmo::sim::analysis {
namespace {

constexpr const char* kNoFile = "???";

// Names written once in full with an id, later by the id alone.
class Compressed {
 public:
  // The first use of a name must also be the first one printed, since only that carries the text:
  // "main" gives "(1) main", later "(1)". Files and functions use separate instances and so number
  // independently.
  std::string operator()(const std::string& name) {
    const auto [it, fresh] = ids_.try_emplace(name, ids_.size() + 1);
    const std::string id = "(" + std::to_string(it->second) + ")";
    return fresh ? id + " " + name : id;
  }

 private:
  std::map<std::string, std::size_t> ids_;
};

struct Position {
  const std::string* file;
  unsigned line;
};

Position position(const CodeMap& map, std::uint32_t address) {
  // Static because Position keeps a pointer to the string, which has to outlive this call.
  static const std::string none = kNoFile;
  const std::uint32_t l = map.covers(address) ? map.line_of(address) : kNone;
  if (l == kNone) return {&none, 0};
  return {&map.files()[map.lines()[l].file], map.lines()[l].line};
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

void write_callgrind(std::ostream& out, const ExecutionRecorder& r,
                     const std::filesystem::path& image) {
  const CodeMap& map = r.map();
  std::map<std::uint32_t, std::vector<std::uint32_t>> costs;  // function -> addresses
  for (std::uint32_t a = 0; map.covers(a); a += 2) {
    // An address can have cycles without a retirement, as exception entry is charged to the
    // handler's first instruction; such an address is kept.
    if (r.retired(a) == 0 && r.cycles(a) == 0) continue;
    costs[r.cost_function(a)].push_back(a);
  }
  std::map<std::uint32_t, std::vector<const CallEdge*>> calls;  // caller -> edges
  for (const CallEdge& e : r.edges()) calls[e.caller].push_back(&e);
  for (auto& [caller, list] : calls) {
    // Ordering by site, then callee, makes the output independent of the order in which the run
    // discovered the edges.
    std::sort(list.begin(), list.end(), [](const CallEdge* a, const CallEdge* b) {
      return a->site != b->site ? a->site < b->site : a->callee < b->callee;
    });
    // A caller without cost of its own still needs an entry, because the output loop goes over
    // costs and would otherwise pass over its calls. An existing address list stays as it is.
    costs.try_emplace(caller);
  }

  out << "# callgrind format\nversion: 1\ncreator: velmo-sim\n";
  out << "cmd: " << image.string() << "\npositions: instr line\nevents: Cycles Instr\n";
  out << "summary: " << r.total_cycles() << ' ' << r.total_instructions() << '\n';
  if (r.slept_cycles() != 0) {
    out << "# slept: " << r.slept_cycles()
        << " more cycles, the core asleep after WFI or WFE (no instruction's cost)\n";
  }
  out << '\n';
  out << "ob=" << std::filesystem::absolute(image).string() << '\n';
  Compressed files;
  Compressed functions;
  const auto name_of = [&](std::uint32_t f) {
    return f == kNone ? std::string("(unknown)") : r.function_name(f);
  };
  for (const auto& [f, addresses] : costs) {
    const std::uint32_t start = f == kNone ? 0 : r.function_start(f);
    const std::string* home = position(map, start).file;
    out << "fl=" << files(*home) << "\nfn=" << functions(name_of(f)) << '\n';
    const std::string* current = home;
    // Prints a file change only when the file differs from the one in force. With home a.c and an
    // inlined line from b.h, this gives fi= for b.h and then fe= on the way back to a.c.
    const auto in_file = [&](const std::string* file) {
      if (*file == *current) return;
      out << (*file == *home ? "fe=" : "fi=") << files(*file) << '\n';
      current = file;
    };
    for (const std::uint32_t a : addresses) {
      const Position p = position(map, a);
      in_file(p.file);
      out << hex(a) << ' ' << p.line << ' ' << r.cycles(a) << ' ' << r.retired(a) << '\n';
    }
    if (const auto it = calls.find(f); it != calls.end()) {
      for (const CallEdge* e : it->second) {
        const std::uint32_t target = r.function_start(e->callee);
        const Position to = position(map, target);
        const Position site = position(map, e->site);
        // The cost line after calls= is placed in the caller's current file, so that file must be
        // switched to the call site's before the call is written.
        in_file(site.file);
        out << "cfi=" << files(*to.file) << "\ncfn=" << functions(name_of(e->callee)) << '\n';
        out << "calls=" << e->calls << ' ' << hex(target) << ' ' << to.line << '\n';
        out << hex(e->site) << ' ' << site.line << ' ' << e->cycles << ' ' << e->instructions
            << '\n';
      }
    }
    out << '\n';
  }
  if (r.outside_cycles() != 0 || r.outside_instructions() != 0) {
    out << "fl=" << files(kNoFile) << "\nfn=" << functions("(outside flash)") << '\n';
    out << "0x0 0 " << r.outside_cycles() << ' ' << r.outside_instructions() << "\n\n";
  }
  out << "totals: " << r.total_cycles() << ' ' << r.total_instructions() << '\n';
}

void write_folded(std::ostream& out, const ExecutionRecorder& r) {
  const std::vector<StackNode>& nodes = r.nodes();
  std::vector<std::string> lines;
  for (const StackNode& node : nodes) {
    // A node without cycles of its own gets no line, yet still appears in the paths of its
    // descendants.
    if (node.cycles == 0) continue;
    std::vector<std::uint32_t> path;
    // Collects the path from leaf to root, including the root, so it is read backwards below. For
    // main with 50 cycles, run with 0 and step under run with 120, the lines are "main 50" and
    // "main;run;step 120".
    for (const StackNode* n = &node;; n = &nodes[n->parent]) {
      path.push_back(n->function);
      if (n->parent == kNone) break;
    }
    std::string line;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      if (!line.empty()) line += ';';
      std::string name = r.function_name(*it);
      // The semicolon separates frames in this format, so one inside a name would split it in two.
      std::replace(name.begin(), name.end(), ';', ',');
      line += name;
    }
    lines.push_back(line + ' ' + std::to_string(node.cycles));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) out << line << '\n';
}

}  // namespace velmo::sim::analysis
