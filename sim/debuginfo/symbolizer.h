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
#include <vector>

#include "core/cpu-state.h"

namespace velmo::sim {

struct SourcePlace {
  std::uint32_t address = 0;
  std::string function;  // empty when no symbol covers the address
  std::string file;      // empty without line information
  unsigned line = 0;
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
