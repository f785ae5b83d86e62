/*
 * Boots a firmware image in the simulator with an execution recorder attached, then renders the
 * recording as lcov, callgrind and folded-stack text next to the cycle and instruction counts read
 * from the simulator. The parsers turn each text back into maps, so a test can compare formats
 * with one another and with those counts. The remaining helpers find marked source lines, run
 * shell commands with their output captured, and read or write whole files.
 */
#include "sim/analysis-fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "analysis/code-map.h"
#include "analysis/execution-recorder.h"
#include "analysis/reports.h"
#include "common/test-dir.h"
#include "debuginfo/symbolizer.h"
#include "simulator/internals-for-tests.h"
#include "simulator/simulator.h"

namespace velmo::sim::test {

RecordedBoot record_boot(const std::filesystem::path& image, bool fast_forward, I2cFault fault) {
  SimulatorOptions options;
  options.fast_forward = fast_forward;
  options.eeprom_fault = fault;
  Simulator sim(image, options);
  // The map gets a bare pointer to the symbols and the recorder is built on the map, so this owner
  // must outlive both; declaration order ensures it.
  const std::unique_ptr<Symbolizer> symbols = Symbolizer::open(image);
  const analysis::CodeMap map(sim.flash(), symbols.get());
  analysis::ExecutionRecorder recorder(map, true);
  sim.set_observer(&recorder);
  const BootResult result = sim.boot();
  // Detached before finish(), so nothing more can reach the recorder while it closes its account
  // and the reports are written.
  sim.set_observer(nullptr);
  // A failed boot is recorded without returning, so the caller still gets whatever was collected.
  EXPECT_TRUE(result.ok()) << result.message;
  recorder.finish();
  RecordedBoot out;
  out.cycles = machine_of(sim).cycles();
  out.instructions = sim.instructions();
  std::ostringstream lcov, callgrind, folded;
  analysis::write_lcov(lcov, recorder, image);
  analysis::write_callgrind(callgrind, recorder, image);
  analysis::write_folded(folded, recorder);
  out.lcov = lcov.str();
  out.callgrind = callgrind.str();
  out.folded = folded.str();
  // Thumb instructions start on even addresses, hence the step of 2. The walk ends at the first
  // address the map does not cover.
  for (std::uint32_t a = 0; map.covers(a); a += 2) {
    if (recorder.retired(a) == 0) continue;
    const std::uint32_t l = map.line_of(a);
    if (l == analysis::kNone) {
      out.places.emplace_back(a, "", 0);
    } else {
      out.places.emplace_back(a, map.files()[map.lines()[l].file], map.lines()[l].line);
    }
  }
  return out;
}

std::map<std::string, LcovFile> parse_lcov(const std::string& text) {
  std::map<std::string, LcovFile> files;
  LcovFile* file = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    const std::string key = line.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (key == "SF") {
      // Map nodes do not move, so this pointer stays good as later SF records add files.
      file = &files[value];
      continue;
    }
    if (!file) continue;
    const std::size_t comma = value.find(',');
    if (key == "DA") {
      file->lines[std::stoul(value)] = std::stoull(value.substr(comma + 1));
    } else if (key == "FN") {
      file->function_lines[value.substr(comma + 1)] = std::stoul(value);
    } else if (key == "FNDA") {
      // FNDA puts the count before the name, where FN puts the line.
      file->function_counts[value.substr(comma + 1)] = std::stoull(value);
    } else if (key == "BRDA") {
      unsigned l = 0, b = 0, k = 0;
      char taken[32] = {};
      if (std::sscanf(value.c_str(), "%u,%u,%u,%31s", &l, &b, &k, taken) == 4) {
        // Kept as text because lcov writes "-" instead of a number for a branch whose block never
        // ran.
        file->branches[{l, b, k}] = taken;
      }
    } else if (key == "LF" || key == "LH" || key == "BRF" || key == "BRH" || key == "FNF" ||
               key == "FNH") {
      file->totals[key] = static_cast<unsigned>(std::stoul(value));
    }
  }
  return files;
}

namespace {

// "(3) name" or "(3)" -> the name, remembering ids.
std::string uncompress(const std::string& value, std::map<std::string, std::string>& names) {
  if (value.empty() || value[0] != '(') return value;
  const std::size_t close = value.find(')');
  const std::string id = value.substr(0, close + 1);
  // For "(3) main", close is 2: the id is "(3)" and the name starts at index 4, past the space. A
  // bare "(3)" skips this and is looked up.
  if (close + 1 < value.size()) names[id] = value.substr(close + 2);
  return names[id];
}

}  // namespace

Callgrind parse_callgrind(const std::string& text) {
  Callgrind out;
  std::map<std::string, std::string> functions;
  std::string fn, cfn;
  bool inclusive_next = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.starts_with("fn=")) {
      fn = uncompress(line.substr(3), functions);
    } else if (line.starts_with("cfn=")) {
      cfn = uncompress(line.substr(4), functions);
    } else if (line.starts_with("calls=")) {
      out.calls[{fn, cfn}].first += std::stoull(line.substr(6));
      // In the callgrind format the cost line after calls= holds the callee's inclusive cost. The
      // flag keeps it out of the caller's self cost, which would otherwise count the callee's
      // cycles twice.
      inclusive_next = true;
    } else if (line.starts_with("summary:")) {
      std::istringstream s(line.substr(8));
      s >> out.summary_cycles >> out.summary_instructions;
    } else if (line.starts_with("0x")) {
      std::istringstream s(line);
      std::string address;
      unsigned number = 0;
      std::uint64_t cycles = 0, instructions = 0;
      s >> address >> number >> cycles >> instructions;
      if (inclusive_next) {
        out.calls[{fn, cfn}].second += cycles;
        inclusive_next = false;
      } else {
        out.self_cycles[fn] += cycles;
        out.self_instructions[fn] += instructions;
      }
    }
  }
  return out;
}

std::map<std::string, std::uint64_t> parse_folded(const std::string& text) {
  std::map<std::string, std::uint64_t> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Split at the last space, since a frame name may contain spaces: "a;b c 12" gives stack "a;b
    // c" and 12 cycles.
    const std::size_t space = line.rfind(' ');
    out[line.substr(0, space)] += std::stoull(line.substr(space + 1));
  }
  return out;
}

unsigned marked_line(const std::string& marker) {
  std::istringstream in(read_file(VELMO_COVERAGE_SOURCE));
  unsigned number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    const std::size_t at = line.find("@ " + marker);
    if (at == std::string::npos) continue;
    const std::size_t end = at + 2 + marker.size();
    // The marker must end the line or be followed by a space, so "loop" does not match "@ loop2".
    if (end == line.size() || line[end] == ' ') return number;
  }
  ADD_FAILURE() << "no line marked " << marker;
  // Lines are numbered from 1, so 0 cannot be mistaken for a real one.
  return 0;
}

ToolRun run_tool(const std::string& command) {
  const std::filesystem::path log = current_test_dir() / "tool-output.txt";
  const int raw = std::system((command + " > '" + log.string() + "' 2>&1").c_str());
  // std::system returns a wait status, not an exit code. A failed launch or a shell that did not
  // exit normally becomes -1.
  const int status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return {status, read_file(log)};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string, not an error.
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace velmo::sim::test
