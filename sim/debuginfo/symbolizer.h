#pragma once
// Addresses of an ELF image named by function, source file and line, and a backtrace from the
// core's registers, read from the image's symbols, line table and call-frame information with
// elfutils' libdw. Used where the simulator reports a fault, a lock-up or a stuck wait.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cpu-state.h"

namespace velmo::sim {

struct SourcePlace {
  std::uint32_t address = 0;
  std::string function;  // empty when no symbol covers the address
  std::string file;      // empty without line information
  unsigned line = 0;
};

// One row of the line table: the code from `address` on belongs to `file`:`line`.
struct LineRow {
  std::uint32_t address = 0;
  std::string file;  // the whole path
  unsigned line = 0;
  bool statement = false;     // a statement begins here (is_stmt)
  bool end_sequence = false;  // the first address after a sequence of code
};

// A function symbol of the image.
struct FunctionSymbol {
  std::string name;     // demangled
  std::string linkage;  // as in the symbol table
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// Reads one aligned word of target memory; nullopt where there is none.
using ReadWord = std::function<std::optional<std::uint32_t>(std::uint32_t address)>;

class Symbolizer {
 public:
  // nullptr for a file that is not an ELF image (a .bin) or cannot be read.
  static std::unique_ptr<Symbolizer> open(const std::filesystem::path& elf);
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  SourcePlace place(std::uint32_t address) const;
  // Every row of every line table, in table order.
  std::vector<LineRow> line_rows() const;
  // The image's function symbols (Thumb bit cleared), by start address.
  std::vector<FunctionSymbol> functions() const;
  // Where data (literal pools, tables) begins inside code and where code resumes: the ELF's
  // $d and $t mapping symbols, by address; `second` is true for data.
  std::vector<std::pair<std::uint32_t, bool>> data_marks() const;
  // The file (its whole path) and line of `address` alone, as addr2line gives them.
  SourcePlace line(std::uint32_t address) const;
  // The frames from the innermost (at `regs.pc`) outwards, as far as the call-frame
  // information and the stack allow, at most `max_frames`.
  std::vector<SourcePlace> backtrace(const CpuRegisters& regs, const ReadWord& read_word,
                                     unsigned max_frames = 16) const;

 private:
  struct Impl;
  explicit Symbolizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "0x00000234 main() at main.cpp:21", "0x00000234 main()", or "0x00000234".
std::string format_place(const SourcePlace& place);
// The lines of a fault report: PC and LR by name, then the backtrace, each line ending in '\n'
// and starting with `indent`.
std::string describe_stop_place(const Symbolizer& symbols, const CpuRegisters& regs,
                                const ReadWord& read_word, const std::string& indent);

}  // namespace velmo::sim
