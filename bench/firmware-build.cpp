/*
 * Locates a firmware build's files and joins them into one call graph. The constructor insists on
 * an image and at least one module object. units() then picks the graph files that describe the
 * final code, call_graph() loads them all before it merges functions with equal addresses, and
 * function_modules() leads the result back to source files.
 */
#include "firmware-build.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "elf-file.h"
#include "footprint.h"

namespace velmo::bench {
namespace {

std::filesystem::path with_extension(std::filesystem::path obj, const char* ext) {
  return obj.replace_extension(ext);  // "cpu.cpp.obj" -> "cpu.cpp.ci"
}

}  // namespace

FirmwareBuild::FirmwareBuild(std::filesystem::path dir) : dir_(std::move(dir)) {
  if (!std::filesystem::is_regular_file(elf())) {
    throw std::runtime_error("no firmware image " + elf().string());
  }
  modules_ = find_module_objects(object_dir());
  if (modules_.empty())
    throw std::runtime_error("no module objects under " + object_dir().string());
}

std::vector<UnitFiles> FirmwareBuild::units() const {
  std::vector<UnitFiles> out;
  bool any_lto = false;
  for (const auto& [module, obj] : modules_) {
    if (ElfFile(obj).has_lto_data()) {
      // One such object is enough to need the link-time units, which are collected once after the
      // loop.
      any_lto = true;
      continue;
    }
    const std::filesystem::path ci = with_extension(obj, ".ci");
    if (!std::filesystem::is_regular_file(ci)) {
      throw std::runtime_error("no call graph " + ci.string() +
                               " (compile with -fcallgraph-info=su)");
    }
    // The .su file is not checked, because add_unit can do without it.
    out.push_back({ci, with_extension(obj, ".su")});
  }
  if (any_lto) {
    std::vector<UnitFiles> ltrans;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".ltrans.ci"))
        ltrans.push_back({e.path(), with_extension(e.path(), ".su")});
    }
    if (ltrans.empty()) {
      throw std::runtime_error("no link-time call graph (*.ltrans.ci) in " + dir_.string() +
                               " (link with -fcallgraph-info=su and -dumpdir)");
    }
    // Directory order is unspecified; sorting makes the units load in the same order on each run.
    std::sort(ltrans.begin(), ltrans.end(),
              [](const UnitFiles& a, const UnitFiles& b) { return a.ci < b.ci; });
    out.insert(out.end(), ltrans.begin(), ltrans.end());
  }
  return out;
}

CallGraph FirmwareBuild::call_graph() const {
  CallGraph graph;
  for (const UnitFiles& u : units()) graph.add_unit(u.ci, u.su);
  // Functions folded into one share an address in the image.
  const ElfFile image(elf());
  std::map<std::string, std::uint32_t> address;
  for (const ElfSymbol& s : image.symbols()) {
    if (s.function) address[s.name] = s.value;
  }
  // Answers with another function symbol at the same address, or with an empty string, which
  // resolve_aliases takes as no alias.
  graph.resolve_aliases([&](const std::string& name) -> std::string {
    const auto it = address.find(name);
    if (it == address.end()) return {};
    for (const auto& [other, at] : address) {
      if (other != name && at == it->second) return other;
    }
    return {};
  });
  return graph;
}

std::map<std::string, std::string> FirmwareBuild::function_modules(const CallGraph& graph) {
  std::map<std::string, std::string> out;
  for (const auto& [title, node] : graph.nodes()) {
    if (node.location.empty()) continue;
    // "src/chip/mmio.h:40:6" is cut to "src/chip/mmio.h"; the last directory and the stem then
    // give "chip/mmio".
    const std::filesystem::path file(node.location.substr(0, node.location.find(':')));
    const std::string module =
        (file.parent_path().filename() / file.stem()).generic_string();  // "chip/mmio"
    // Clones share one stripped name, and emplace keeps the first entry for it.
    out.emplace(without_clone_suffix(linkage_name(title)), module);
  }
  return out;
}

}  // namespace velmo::bench
