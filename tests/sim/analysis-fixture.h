#pragma once
// What the coverage and profile tests share: a boot recorded in-process with the outputs as
// text and the machine's own counts, readers of the three formats, the test program's marked
// lines, and running a tool with its output kept.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "models/i2c-fault.h"

namespace velmo::sim::test {

struct RecordedBoot {
  std::string lcov;
  std::string callgrind;
  std::string folded;
  std::uint64_t cycles = 0;  // the machine's own counts for the boot
  std::uint64_t instructions = 0;
  // Every address that ran, with the file and line the coverage gave it.
  std::vector<std::tuple<std::uint32_t, std::string, unsigned>> places;
};

RecordedBoot record_boot(const std::filesystem::path& image, bool fast_forward = true,
                         I2cFault fault = {});

struct LcovFile {
  std::map<unsigned, std::uint64_t> lines;                                   // DA
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::string> branches;  // BRDA
  std::map<std::string, unsigned> function_lines;                            // FN
  std::map<std::string, std::uint64_t> function_counts;                      // FNDA
  std::map<std::string, unsigned> totals;  // LF LH BRF BRH FNF FNH
};
// By SF path.
std::map<std::string, LcovFile> parse_lcov(const std::string& text);

struct Callgrind {
  std::map<std::string, std::uint64_t> self_cycles;  // by function
  std::map<std::string, std::uint64_t> self_instructions;
  // (caller, callee) -> calls, inclusive cycles, summed over call sites
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>> calls;
  std::uint64_t summary_cycles = 0;
  std::uint64_t summary_instructions = 0;
};
Callgrind parse_callgrind(const std::string& text);

// Stack -> cycles.
std::map<std::string, std::uint64_t> parse_folded(const std::string& text);

// The line of the test program that carries "@ marker".
unsigned marked_line(const std::string& marker);

struct ToolRun {
  int status;
  std::string output;  // stdout and stderr
};
// Runs `command` (a shell command line) with its output kept in the test's directory.
ToolRun run_tool(const std::string& command);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace velmo::sim::test
