// velmo-bench: the firmware's footprint and speed in one table (see report.h): flash and static
// RAM by section and module, the static worst-case stack beside the high-water mark measured on
// the simulator, the simulated boot time beside its floor, and the simulator's speed.
//
// Exit status: 0 with the table printed, 1 when a measured boot does not end as expected, 2 for
// bad options or unreadable build files.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "firmware-build.h"
#include "report.h"

namespace velmo::bench {

int run(int argc, char** argv) {
  using velmo::sim::I2cFault;
  using velmo::sim::StopCause;
  CLI::App app{"Footprint and speed of the firmware image."};
  std::string firmware_dir;
  Budgets budgets;
  Goals goals;
  int rounds = 3;
  app.add_option("--firmware", firmware_dir, "the firmware build directory")->required();
  app.add_option("--flash", budgets.flash, "flash budget, bytes")->required();
  app.add_option("--ram", budgets.static_ram, "static RAM budget, bytes")->required();
  app.add_option("--stack", budgets.stack, "worst-case stack budget, bytes")->required();
  app.add_option("--image-goal", goals.image, "image goal, bytes")->required();
  app.add_option("--peak-stack-goal", goals.peak_stack, "measured stack goal, bytes")->required();
  app.add_option("--boot-goal-percent", goals.boot_percent, "boot time goal over the floor, %")
      ->required();
  app.add_option("--rounds", rounds, "timed boots per case; the fastest counts")
      ->check(CLI::Range(1, 20));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  try {
    const FirmwareBuild build(firmware_dir);
    const CallGraph graph = build.call_graph();
    BenchFigures f;
    f.footprint =
        measure_footprint(build.elf(), build.modules(), FirmwareBuild::function_modules(graph));
    f.stack = analyse_stack(graph, firmware_indirect_targets());
    const SimRun sim_run(build.elf());
    // A board that has counted before: 0 stored, "Reboot Count: 1" shown. The stack mark is
    // the deepest over counts of one, two and three digits and the erased byte (whose count 0
    // the formatter prints without its digit loop).
    f.normal = sim_run.boot({}, 0, rounds);
    for (const std::uint8_t stored : {9, 99, 255}) {
      f.normal.stack_high_water =
          std::max(f.normal.stack_high_water, sim_run.boot({}, stored, 2).stack_high_water);
    }
    f.absent = sim_run.boot(I2cFault::absent(), 0, rounds);
    f.start_limit_ms = sim_run.start_limit_ms();
    f.floor = boot_floor(reboot_line(f.normal.count));
    print_report(std::cout, f, budgets, goals);
    if (f.normal.end != StopCause::Idle || f.absent.end != StopCause::ErrorCode) {
      std::cerr << "velmo-bench: a boot did not end as expected: " << f.normal.message
                << f.absent.message << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "velmo-bench: " << e.what() << "\n";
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
