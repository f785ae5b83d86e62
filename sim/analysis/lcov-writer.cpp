/*
 * Turns a recorded run into an lcov tracefile. write_lcov gathers lines, functions and branches
 * into one FileRecord per source file and writes these in path order. An image without line
 * information goes through write_by_address instead, where instruction addresses take the place of
 * line numbers. Both ways share conditionals, which turns the recorder's counts into pairs of
 * outcomes, and write_branches and write_lines, which print the entries followed by their found
 * and hit totals.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/reports.h"

namespace velmo::sim::analysis {
namespace {

// One conditional instruction's two outcomes, or never evaluated.
struct BranchRecord {
  // The instruction's byte address when reporting by address; 0 where the map knows no line.
  unsigned line;
  std::uint32_t address;
  // For an instruction in an IT block this tells whether the IT itself ran, so a condition that
  // failed every time still counts as evaluated.
  bool ran;
  std::uint64_t first;   // taken, or the IT condition held
  std::uint64_t second;  // not taken, or the condition failed
};

struct FileRecord {
  std::map<unsigned, std::uint64_t> lines;
  // Runs parallel to function_counts: entry k of one belongs to entry k of the other, so both must
  // grow together.
  std::vector<std::pair<unsigned, const Function*>> functions;
  std::vector<std::uint64_t> function_counts;
  std::vector<BranchRecord> branches;
};

// Expects ascending addresses: an IT has to come before the instructions it governs, so that in_it
// holds them when their own turn comes and none is recorded twice.
std::vector<BranchRecord> conditionals(const ExecutionRecorder& r,
                                       const std::vector<std::uint32_t>& addresses,
                                       bool by_address) {
  const CodeMap& map = r.map();
  std::set<std::uint32_t> in_it;
  std::vector<BranchRecord> out;
  const auto line_of = [&](std::uint32_t a) -> unsigned {
    if (by_address) return a;
    const std::uint32_t l = map.line_of(a);
    return l == kNone ? 0 : map.lines()[l].line;
  };
  for (const std::uint32_t a : addresses) {
    const ThumbInstruction& insn = map.instruction(a);
    if (insn.flow == Flow::It) {
      // The IT's own count says how often the block was evaluated. With the IT passed 10 times and
      // an instruction in it 7 times, the outcomes are 7 and 3. The comparison before the
      // subtraction keeps the unsigned difference from wrapping.
      const std::uint64_t blocks = r.passed(a);
      std::uint32_t b = a + insn.size();
      for (unsigned k = 0; k < insn.it_count() && map.covers(b); ++k) {
        const std::uint64_t held = r.passed(b);
        out.push_back({line_of(b), b, blocks != 0, held, blocks > held ? blocks - held : 0});
        in_it.insert(b);
        b += map.instruction(b).size();
      }
    } else if (insn.flow == Flow::CondBranch && !in_it.contains(a)) {
      const std::uint64_t ran = r.passed(a);
      const std::uint64_t taken = r.taken(a);
      out.push_back({line_of(a), a, ran != 0, taken, ran > taken ? ran - taken : 0});
    }
  }
  return out;
}

void write_branches(std::ostream& out, std::vector<BranchRecord> branches) {
  std::stable_sort(branches.begin(), branches.end(),
                   [](const BranchRecord& x, const BranchRecord& y) {
                     return x.line != y.line ? x.line < y.line : x.address < y.address;
                   });
  unsigned found = 0;
  unsigned hit = 0;
  unsigned line = 0;
  unsigned block = 0;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    const BranchRecord& b = branches[i];
    block = (i != 0 && b.line == line) ? block + 1 : 0;
    line = b.line;
    const std::uint64_t counts[2] = {b.first, b.second};
    for (unsigned k = 0; k < 2; ++k) {
      out << "BRDA:" << b.line << ',' << block << ',' << k << ',';
      if (b.ran) {
        out << counts[k];
      } else {
        out << '-';
      }
      out << '\n';
      // Outcomes count singly: a conditional that went only one way adds 2 to BRF and 1 to BRH.
      ++found;
      if (b.ran && counts[k] != 0) ++hit;
    }
  }
  out << "BRF:" << found << "\nBRH:" << hit << '\n';
}

void write_lines(std::ostream& out, const std::map<unsigned, std::uint64_t>& lines) {
  unsigned hit = 0;
  for (const auto& [line, count] : lines) {
    out << "DA:" << line << ',' << count << '\n';
    if (count != 0) ++hit;
  }
  out << "LF:" << lines.size() << "\nLH:" << hit << '\n';
}

void write_by_address(std::ostream& out, const ExecutionRecorder& r,
                      const std::filesystem::path& image) {
  std::vector<std::uint32_t> ran;
  for (std::uint32_t a = 0; r.map().covers(a); a += 2) {
    if (r.retired(a) != 0) ran.push_back(a);
  }
  out << "TN:\nSF:" << std::filesystem::absolute(image).string() << '\n';
  out << "FNF:0\nFNH:0\n";
  write_branches(out, conditionals(r, ran, true));
  std::map<unsigned, std::uint64_t> lines;
  for (const std::uint32_t a : ran) lines[a] = r.retired(a);
  write_lines(out, lines);
  out << "end_of_record\n";
}

}  // namespace

void write_lcov(std::ostream& out, const ExecutionRecorder& r, const std::filesystem::path& image) {
  const CodeMap& map = r.map();
  if (!map.has_lines()) {
    write_by_address(out, r, image);
    return;
  }
  std::vector<FileRecord> files(map.files().size());
  for (std::uint32_t l = 0; l < map.lines().size(); ++l) {
    const SourceLine& line = map.lines()[l];
    // Lines never entered are stored too, with 0, so that they appear as DA entries and count in
    // LF.
    files[line.file].lines[line.line] = r.line_entries(l);
  }
  for (std::uint32_t f = 0; f < map.functions().size(); ++f) {
    const Function& fn = map.functions()[f];
    const std::uint32_t l = map.line_of(fn.start);
    if (l == kNone) continue;
    FileRecord& file = files[map.lines()[l].file];
    file.functions.emplace_back(map.lines()[l].line, &fn);
    file.function_counts.push_back(r.function_entries(f));
  }
  // The list is not filtered by what ran, unlike the one by address, so conditionals never reached
  // get their '-' entries.
  for (const BranchRecord& b : conditionals(r, map.code(), false)) {
    const std::uint32_t l = map.line_of(b.address);
    if (l != kNone) files[map.lines()[l].file].branches.push_back(b);
  }
  // Files in path order, so that a run's output does not depend on the order of the ELF.
  std::vector<std::uint32_t> order(files.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices and not the records, because files and map.files() are matched by index.
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return map.files()[a] < map.files()[b]; });
  for (const std::uint32_t i : order) {
    const FileRecord& file = files[i];
    out << "TN:\nSF:" << map.files()[i] << '\n';
    unsigned hit = 0;
    for (const auto& [line, fn] : file.functions)
      out << "FN:" << line << ',' << fn->linkage << '\n';
    for (std::size_t k = 0; k < file.functions.size(); ++k) {
      out << "FNDA:" << file.function_counts[k] << ',' << file.functions[k].second->linkage << '\n';
      if (file.function_counts[k] != 0) ++hit;
    }
    out << "FNF:" << file.functions.size() << "\nFNH:" << hit << '\n';
    write_branches(out, file.branches);
    write_lines(out, file.lines);
    out << "end_of_record\n";
  }
}

}  // namespace velmo::sim::analysis
