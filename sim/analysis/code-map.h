#pragma once
// What coverage and the profile know of the image before it runs: the decoded instruction at
// every halfword of flash, the functions (from the ELF's symbols), the source line of each
// instruction (from its line table, through the symbolizer) and the instructions that the
// functions hold, found by decoding each function from its start and stepping over the data
// that the $d mapping symbols mark. An image without symbols (a .bin or .hex) has none of
// these but the decoding.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/thumb-decoder.h"
#include "debuginfo/symbolizer.h"

namespace velmo::sim::analysis {

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct SourceLine {
  std::uint32_t file = 0;  // index into CodeMap::files()
  unsigned line = 0;
};

struct Function {
  std::string name;     // demangled, for the profile
  std::string linkage;  // as in the symbol table, for coverage records
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

class CodeMap {
 public:
  // `symbols` may be null (no ELF). The flash must outlive the map.
  CodeMap(std::span<const std::uint8_t> flash, const Symbolizer* symbols);

  bool covers(std::uint32_t address) const { return address < flash_size_; }
  std::uint32_t size() const { return flash_size_; }
  const ThumbInstruction& instruction(std::uint32_t address) const {
    return decoded_[address >> 1];
  }
  // Index into functions(), or kNone.
  std::uint32_t function_of(std::uint32_t address) const { return function_of_[address >> 1]; }
  // Index into lines(), or kNone where the line table has no row.
  std::uint32_t line_of(std::uint32_t address) const { return line_of_[address >> 1]; }
  bool is_function_start(std::uint32_t address) const {
    const std::uint32_t f = function_of(address);
    return f != kNone && functions_[f].start == address;
  }

  bool has_lines() const { return has_lines_; }
  const std::vector<Function>& functions() const { return functions_; }
  const std::vector<SourceLine>& lines() const { return lines_; }
  const std::vector<std::string>& files() const { return files_; }
  // The instructions inside functions, by address.
  const std::vector<std::uint32_t>& code() const { return code_; }

 private:
  std::uint32_t line_index(const SourcePlace& place);

  std::uint32_t flash_size_;
  std::vector<ThumbInstruction> decoded_;
  std::vector<std::uint32_t> function_of_;
  std::vector<std::uint32_t> line_of_;
  std::vector<Function> functions_;
  std::vector<SourceLine> lines_;
  std::vector<std::string> files_;
  std::vector<std::uint32_t> code_;
  bool has_lines_ = false;
};

}  // namespace velmo::sim::analysis
