// velmo-budget-check: fails the build when the firmware image exceeds its footprint budgets
// (flash, static RAM, the statically computed worst-case stack). Run after every firmware link.
//
// Exit status: 0 within budget, 1 over budget (each excess on its own line), 2 for bad options
// or unreadable build files.

#include <CLI/CLI.hpp>
#include <iostream>

#include "budgets.h"
#include "firmware-build.h"

namespace velmo::bench {

int run(int argc, char** argv) {
  CLI::App app{"Checks the firmware image against its footprint budgets."};
  std::string firmware_dir;
  Budgets budgets;
  app.add_option("--firmware", firmware_dir, "the firmware build directory")->required();
  app.add_option("--flash", budgets.flash, "flash budget, bytes")->required();
  app.add_option("--ram", budgets.static_ram, "static RAM budget, bytes")->required();
  app.add_option("--stack", budgets.stack, "worst-case stack budget, bytes")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    const FirmwareBuild build(firmware_dir);
    const CallGraph graph = build.call_graph();
    const Footprint footprint =
        measure_footprint(build.elf(), build.modules(), FirmwareBuild::function_modules(graph));
    const StackReport stack = analyse_stack(graph, firmware_indirect_targets());
    const std::vector<std::string> excess = check_budgets(footprint, stack, budgets);
    for (const std::string& line : excess) std::cerr << "velmo-budget-check: " << line << "\n";
    if (!excess.empty()) return 1;
    std::cout << "footprint within budget: flash " << footprint.image << "/" << budgets.flash
              << ", static RAM " << footprint.static_ram << "/" << budgets.static_ram
              << ", worst-case stack " << stack.worst << "/" << budgets.stack << " bytes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "velmo-budget-check: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace velmo::bench

int main(int argc, char** argv) {
  try {
    return velmo::bench::run(argc, argv);
  } catch (...) {  // setting up the options themselves failed
    return 2;
  }
}
