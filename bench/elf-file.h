#pragma once
// An ELF file's sections and symbols, read with libelf. Enough for the footprint: where the
// allocated sections lie and how large they are, and which named functions and objects fill them.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::bench {

class ElfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ElfSection {
  std::string name;
  std::uint32_t address;
  std::uint32_t size;
  bool alloc;     // takes memory on the chip
  bool nobits;    // .bss: no contents in the file
  bool lto_data;  // a .gnu.lto_ section: the object carries link-time bytecode
};

struct ElfSymbol {
  std::string name;  // the linkage name, as in the symbol table
  std::uint32_t value;
  std::uint32_t size;
  std::size_t section;  // index into sections(); 0 when undefined or absolute
  bool function;
  bool object;
  bool local;
};

class ElfFile {
 public:
  // Throws ElfError with a one-line message for a file that cannot be read or is not ELF.
  explicit ElfFile(const std::filesystem::path& path);

  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  // True when the object was compiled for link-time optimisation.
  bool has_lto_data() const;

 private:
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

}  // namespace velmo::bench
