// The cycle profile of the test program and of the firmware's boot: exclusive costs that add up
// to the machine's own counts, calls and inclusive costs through BL, the tail branch and the
// SysTick handler as a root of its own; callgrind_annotate reads it.
#include <gtest/gtest.h>

#include "common/test-dir.h"
#include "sim/analysis-fixture.h"

namespace velmo::sim::test {
namespace {

std::uint64_t sum(const std::map<std::string, std::uint64_t>& costs) {
  std::uint64_t total = 0;
  for (const auto& [name, cost] : costs) total += cost;
  return total;
}

TEST(profile, ExclusiveCostsAddUpToTheMachinesCounts) {
  for (const char* image : {VELMO_COVERAGE_ELF, VELMO_FIRMWARE_ELF}) {
    SCOPED_TRACE(image);
    const RecordedBoot boot = record_boot(image);
    const Callgrind profile = parse_callgrind(boot.callgrind);
    EXPECT_EQ(sum(profile.self_cycles), boot.cycles);
    EXPECT_EQ(sum(profile.self_instructions), boot.instructions);
    EXPECT_EQ(profile.summary_cycles, boot.cycles);
    EXPECT_EQ(profile.summary_instructions, boot.instructions);
    EXPECT_EQ(sum(parse_folded(boot.folded)), boot.cycles);
  }
}

TEST(profile, CallsTailCallsAndTheHandlerAsARoot) {
  const RecordedBoot boot = record_boot(VELMO_COVERAGE_ELF);
  const Callgrind profile = parse_callgrind(boot.callgrind);
  // classify from its two sites; leaf through outer's tail branch, so under outer.
  EXPECT_EQ(profile.calls.at({"reset", "classify"}).first, 2u);
  EXPECT_EQ(profile.calls.at({"reset", "outer"}).first, 1u);
  EXPECT_EQ(profile.calls.at({"outer", "leaf"}).first, 1u);
  EXPECT_EQ(profile.calls.at({"reset", "classify"}).second, profile.self_cycles.at("classify"));
  EXPECT_EQ(profile.calls.at({"reset", "outer"}).second,
            profile.self_cycles.at("outer") + profile.self_cycles.at("leaf"));
  for (const auto& [edge, cost] : profile.calls) EXPECT_NE(edge.second, "systick_handler");
  // Instructions as the program has them: reset's 22 with the wait's three per pass, classify's
  // 5 + 3 (movlt skipped, counted as it retires as no operation), outer 2, leaf 2, handler 7.
  EXPECT_EQ(profile.self_instructions.at("classify"), 9u);
  EXPECT_EQ(profile.self_instructions.at("outer"), 2u);
  EXPECT_EQ(profile.self_instructions.at("leaf"), 2u);
  EXPECT_EQ(profile.self_instructions.at("systick_handler"), 7u);

  const auto stacks = parse_folded(boot.folded);
  EXPECT_EQ(stacks.at("reset;outer;leaf"), profile.self_cycles.at("leaf"));
  EXPECT_EQ(stacks.at("reset;classify"), profile.self_cycles.at("classify"));
  // The handler's root holds its entry and return too (12 cycles each).
  EXPECT_EQ(stacks.at("systick_handler"), profile.self_cycles.at("systick_handler"));
  EXPECT_GE(stacks.at("systick_handler"), 24u + 7u);
  EXPECT_EQ(stacks.count("reset;systick_handler"), 0u);
}

TEST(profile, CallgrindAnnotateReadsIt) {
  if (std::string(VELMO_CALLGRIND_ANNOTATE).empty()) GTEST_SKIP() << "valgrind is not installed";
  const RecordedBoot boot = record_boot(VELMO_COVERAGE_ELF);
  const auto file = current_test_dir() / "callgrind.out";
  write_file(file, boot.callgrind);
  const ToolRun run =
      run_tool(std::string(VELMO_CALLGRIND_ANNOTATE) + " --inclusive=yes '" + file.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("PROGRAM TOTALS"), std::string::npos) << run.output;
  const Callgrind profile = parse_callgrind(boot.callgrind);
  // callgrind_annotate writes 1,234 for 1234.
  auto grouped = [](std::uint64_t n) {
    std::string text = std::to_string(n);
    for (int at = static_cast<int>(text.size()) - 3; at > 0; at -= 3) text.insert(at, ",");
    return text;
  };
  EXPECT_NE(run.output.find(grouped(boot.cycles)), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(grouped(profile.self_cycles.at("systick_handler"))), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("classify"), std::string::npos);
}

TEST(profile, CliWritesTheProfileAndTheFoldedStacks) {
  const auto cg = current_test_dir() / "boot.callgrind";
  const auto folded = current_test_dir() / "boot.folded";
  const ToolRun run =
      run_tool(std::string(VELMO_SIM_CLI) + " '" + VELMO_COVERAGE_ELF + "' --profile '" +
               cg.string() + "' --profile-folded '" + folded.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const RecordedBoot boot = record_boot(VELMO_COVERAGE_ELF);
  EXPECT_EQ(read_file(folded), boot.folded);
  EXPECT_EQ(parse_callgrind(read_file(cg)).self_cycles,
            parse_callgrind(boot.callgrind).self_cycles);
}

}  // namespace
}  // namespace velmo::sim::test
