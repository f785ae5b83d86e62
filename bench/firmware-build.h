#pragma once
// Where a firmware build keeps what the bench reads: the image, the module objects, and the
// stack-usage and call-graph files of the units that make up the image.
//
// An object compiled without link-time optimisation is a unit of its own, with its .su and .ci
// beside it ("chip/cpu.cpp.su" for "chip/cpu.cpp.obj"). Objects compiled for link-time
// optimisation are turned into code at the link, in units named "*.ltrans.ci" / "*.ltrans.su" in
// the build directory (the link's -dumpdir); their compile-time files do not describe the image.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "call-graph.h"

namespace velmo::bench {

struct UnitFiles {
  std::filesystem::path ci;
  std::filesystem::path su;
};

class FirmwareBuild {
 public:
  // `dir` is the firmware build directory (<build>/firmware).
  explicit FirmwareBuild(std::filesystem::path dir);

  std::filesystem::path elf() const { return dir_ / "reboot-counter.elf"; }
  std::filesystem::path object_dir() const {
    return dir_ / "CMakeFiles" / "reboot-counter.elf.dir";
  }
  const std::map<std::string, std::filesystem::path>& modules() const { return modules_; }
  // Throws std::runtime_error when a unit's call graph is missing.
  std::vector<UnitFiles> units() const;
  CallGraph call_graph() const;
  // The module of each defined function of the call graph, from the source file of its definition
  // ("chip/mmio" for chip/mmio.h), by linkage name without clone suffix.
  static std::map<std::string, std::string> function_modules(const CallGraph& graph);

 private:
  std::filesystem::path dir_;
  std::map<std::string, std::filesystem::path> modules_;
};

}  // namespace velmo::bench
