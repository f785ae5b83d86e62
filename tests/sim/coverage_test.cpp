// Coverage of the test program (counts worked out by hand from program.S) and of the firmware
// image: lines, functions and both outcomes of every conditional instruction; the tracefile as
// lcov and genhtml read it; merges of several runs; an image without line information.
#include <gtest/gtest.h>

#include <regex>

#include "common/test-dir.h"
#include "sim/analysis-fixture.h"

namespace velmo::sim::test {
namespace {

class coverage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot_ = new RecordedBoot(record_boot(VELMO_COVERAGE_ELF)); }
  static void TearDownTestSuite() {
    delete boot_;
    boot_ = nullptr;
  }
  static const LcovFile& program() {
    static const auto files = parse_lcov(boot_->lcov);
    EXPECT_EQ(files.size(), 1u);
    return files.begin()->second;
  }
  static std::string branch(const std::string& marker, unsigned outcome) {
    const auto& b = program().branches;
    const auto it = b.find({marked_line(marker), 0, outcome});
    return it == b.end() ? "(none)" : it->second;
  }
  static RecordedBoot* boot_;
};
RecordedBoot* coverage::boot_ = nullptr;

TEST_F(coverage, LineCountsAreTheTimesEachLineRan) {
  const auto& lines = program().lines;
  const struct {
    const char* marker;
    std::uint64_t count;
  } expected[] = {
      {"loop-init", 1},     {"loop-body", 10},      {"loop-branch", 10},
      {"site-1", 1},        {"site-2", 1},          {"site-outer", 1},
      {"classify-cbz", 2},  {"classify-it", 1},     {"classify-then", 1},
      {"classify-else", 0}, {"classify-return", 1}, {"classify-zero", 1},
      {"outer-body", 1},    {"outer-tail", 1},      {"leaf-body", 1},
      {"leaf-return", 1},   {"handler-first", 1},   {"handler-return", 1},
      {"idle", 1},
  };
  for (const auto& e : expected) {
    const auto it = lines.find(marked_line(e.marker));
    ASSERT_NE(it, lines.end()) << e.marker;
    EXPECT_EQ(it->second, e.count) << e.marker;
  }
  // The wait depends on the timing model; its three lines ran alike, at least once.
  const std::uint64_t waits = lines.at(marked_line("wait-load"));
  EXPECT_GE(waits, 1u);
  EXPECT_EQ(lines.at(marked_line("wait-branch")), waits);
  // 41 instructions, all but the else of the IT block ran.
  EXPECT_EQ(program().totals.at("LF"), 41u);
  EXPECT_EQ(program().totals.at("LH"), 40u);
}

TEST_F(coverage, FunctionCountsAreTheirEntries) {
  const auto& counts = program().function_counts;
  EXPECT_EQ(counts.at("reset"), 1u);
  EXPECT_EQ(counts.at("classify"), 2u);  // from two call sites
  EXPECT_EQ(counts.at("outer"), 1u);
  EXPECT_EQ(counts.at("leaf"), 1u);  // by outer's tail branch
  EXPECT_EQ(counts.at("systick_handler"), 1u);
  EXPECT_EQ(program().function_lines.at("classify"), marked_line("classify-cbz"));
  EXPECT_EQ(program().totals.at("FNF"), 5u);
  EXPECT_EQ(program().totals.at("FNH"), 5u);
}

TEST_F(coverage, BranchRecordsHoldBothOutcomes) {
  // bne: taken on nine passes, falls through on the tenth.
  EXPECT_EQ(branch("loop-branch", 0), "9");
  EXPECT_EQ(branch("loop-branch", 1), "1");
  // cbz: taken for 0, not for 7.
  EXPECT_EQ(branch("classify-cbz", 0), "1");
  EXPECT_EQ(branch("classify-cbz", 1), "1");
  // The IT block ran once, for 7: movge's condition held, movlt's failed.
  EXPECT_EQ(branch("classify-then", 0), "1");
  EXPECT_EQ(branch("classify-then", 1), "0");
  EXPECT_EQ(branch("classify-else", 0), "0");
  EXPECT_EQ(branch("classify-else", 1), "1");
  // The wait's beq: taken on every pass but the last.
  const std::uint64_t waits = program().lines.at(marked_line("wait-branch"));
  EXPECT_EQ(branch("wait-branch", 0), std::to_string(waits - 1));
  EXPECT_EQ(branch("wait-branch", 1), "1");
  EXPECT_EQ(program().totals.at("BRF"), 10u);
  EXPECT_EQ(program().totals.at("BRH"), 8u);
}

TEST_F(coverage, FastForwardOnAndOffGiveTheSameTracefile) {
  EXPECT_EQ(record_boot(VELMO_COVERAGE_ELF, false).lcov, boot_->lcov);
  const RecordedBoot on = record_boot(VELMO_FIRMWARE_ELF, true);
  const RecordedBoot off = record_boot(VELMO_FIRMWARE_ELF, false);
  EXPECT_EQ(on.lcov, off.lcov);
  EXPECT_EQ(on.callgrind, off.callgrind);
  EXPECT_EQ(on.folded, off.folded);
}

// Every address that ran has the file and line that binutils' addr2line gives it.
void expect_places_match_addr2line(const RecordedBoot& boot, const std::string& elf) {
  ASSERT_FALSE(boot.places.empty());
  std::string addresses;
  for (const auto& [address, file, line] : boot.places) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X\n", address);
    addresses += text;
  }
  const auto list = current_test_dir() / "addresses.txt";
  write_file(list, addresses);
  const ToolRun run =
      run_tool(std::string(VELMO_ADDR2LINE) + " -e '" + elf + "' < '" + list.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  std::istringstream in(run.output);
  const std::regex place(R"(^(.*):(\d+|\?)( \(discriminator \d+\))?$)");
  for (const auto& [address, file, line] : boot.places) {
    std::string answer;
    ASSERT_TRUE(std::getline(in, answer));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(answer, m, place)) << answer;
    const unsigned expected_line = m[2] == "?" ? 0 : static_cast<unsigned>(std::stoul(m[2]));
    const std::string expected_file = m[1] == "??" ? "" : std::string(m[1]);
    EXPECT_EQ(file, expected_file) << std::hex << address;
    EXPECT_EQ(line, expected_line) << std::hex << address;
  }
}

TEST_F(coverage, EveryAddressMapsToAddr2linesLine) {
  expect_places_match_addr2line(*boot_, VELMO_COVERAGE_ELF);
  expect_places_match_addr2line(record_boot(VELMO_FIRMWARE_ELF), VELMO_FIRMWARE_ELF);
}

TEST_F(coverage, GenhtmlShowsTheFigures) {
  if (std::string(VELMO_GENHTML).empty()) GTEST_SKIP() << "genhtml is not installed";
  const auto info = current_test_dir() / "program.info";
  write_file(info, boot_->lcov);
  const ToolRun run =
      run_tool(std::string(VELMO_GENHTML) + " --branch-coverage -o '" +
               (current_test_dir() / "html").string() + "' '" + info.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("(40 of 41 lines)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(5 of 5 functions)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("(8 of 10 branches)"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(current_test_dir() / "html" / "index.html"));
}

TEST_F(coverage, LcovMergesRunsToTheirUnion) {
  if (std::string(VELMO_LCOV).empty()) GTEST_SKIP() << "lcov is not installed";
  const std::string rc = " --rc lcov_branch_coverage=1";
  // The same run twice: every count doubles.
  const auto once = current_test_dir() / "once.info";
  write_file(once, boot_->lcov);
  const auto twice = current_test_dir() / "twice.info";
  ToolRun run = run_tool(std::string(VELMO_LCOV) + rc + " -a '" + once.string() + "' -a '" +
                         once.string() + "' -o '" + twice.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const LcovFile merged = parse_lcov(read_file(twice)).begin()->second;
  EXPECT_EQ(merged.lines.at(marked_line("loop-body")), 20u);
  EXPECT_EQ(merged.function_counts.at("classify"), 4u);
  EXPECT_EQ(merged.branches.at({marked_line("loop-branch"), 0, 0}), "18");
  EXPECT_EQ(merged.totals.at("BRH"), 8u);

  // The firmware's normal boot and its absent-EEPROM boot: the union covers more than either.
  const auto normal = current_test_dir() / "normal.info";
  const auto absent = current_test_dir() / "absent.info";
  const auto both = current_test_dir() / "both.info";
  write_file(normal, record_boot(VELMO_FIRMWARE_ELF).lcov);
  write_file(absent, record_boot(VELMO_FIRMWARE_ELF, true, I2cFault::absent()).lcov);
  run = run_tool(std::string(VELMO_LCOV) + rc + " -a '" + normal.string() + "' -a '" +
                 absent.string() + "' -o '" + both.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  const auto hit = [](const std::filesystem::path& path) {
    unsigned lines = 0;
    for (const auto& [name, file] : parse_lcov(read_file(path))) {
      for (const auto& [line, count] : file.lines) lines += count != 0;
    }
    return lines;
  };
  EXPECT_GT(hit(both), hit(normal));
  EXPECT_GT(hit(both), hit(absent));
}

TEST_F(coverage, ImageWithoutLinesGetsAddressRecords) {
  const auto info = current_test_dir() / "bin.info";
  const ToolRun run = run_tool(std::string(VELMO_SIM_CLI) + " '" + VELMO_COVERAGE_BIN +
                               "' --coverage '" + info.string() + "'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("has no line information"), std::string::npos) << run.output;
  const auto files = parse_lcov(read_file(info));
  ASSERT_EQ(files.size(), 1u);
  const LcovFile& file = files.begin()->second;
  EXPECT_EQ(std::filesystem::path(files.begin()->first).filename(), "program.bin");
  // The loop body's first instruction is at 0x44: ten passes. The bne at 0x48 and the cbz at
  // 0x74 have their outcomes by address.
  EXPECT_EQ(file.lines.at(0x44), 10u);
  EXPECT_EQ(file.branches.at({0x48, 0, 0}), "9");
  EXPECT_EQ(file.branches.at({0x48, 0, 1}), "1");
  EXPECT_EQ(file.branches.at({0x74, 0, 0}), "1");
  EXPECT_EQ(file.branches.at({0x7C, 0, 1}), "1");  // movlt: its condition failed once
  EXPECT_TRUE(file.function_counts.empty());
}

}  // namespace
}  // namespace velmo::sim::test
