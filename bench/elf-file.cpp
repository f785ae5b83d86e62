/*
 * Copies sections and symbols out of an ELF file in one pass over its section headers, reading
 * symbols whenever it meets a symbol table. Names are copied into strings, so the finished object
 * needs neither libelf's handle nor the open file. A file that cannot be opened or has a bad
 * header ends in ElfError.
 */
#include "elf-file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace velmo::bench {
namespace {

// Not copyable, because two owners would close the same descriptor twice.
class Fd {
 public:
  explicit Fd(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};

}  // namespace

ElfFile::ElfFile(const std::filesystem::path& path) {
  // libelf requires this call before elf_begin.
  if (elf_version(EV_CURRENT) == EV_NONE) throw ElfError("libelf is too old");
  const Fd fd(path);
  if (fd.get() < 0) throw ElfError("cannot open " + path.string());
  // Declared after fd and so destroyed first: the ELF handle ends before its descriptor closes.
  const std::unique_ptr<Elf, ElfCloser> elf(elf_begin(fd.get(), ELF_C_READ, nullptr));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
    throw ElfError(path.string() + " is not an ELF file");
  std::size_t names = 0;
  if (elf_getshdrstrndx(elf.get(), &names) != 0)
    throw ElfError(path.string() + ": no section names");

  // elf_nextscn starts at section 1, so this placeholder keeps vector positions equal to the
  // section indices that symbols carry.
  sections_.push_back({"", 0, 0, false, false, false});  // index 0: no section
  for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr;
       scn = elf_nextscn(elf.get(), scn)) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr) throw ElfError(path.string() + ": bad section header");
    const char* name = elf_strptr(elf.get(), names, sh.sh_name);
    ElfSection s{name != nullptr ? name : "",
                 static_cast<std::uint32_t>(sh.sh_addr),
                 static_cast<std::uint32_t>(sh.sh_size),
                 (sh.sh_flags & SHF_ALLOC) != 0,
                 sh.sh_type == SHT_NOBITS,
                 false};
    s.lto_data = s.name.starts_with(".gnu.lto_");
    sections_.push_back(std::move(s));

    if (sh.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr || sh.sh_entsize == 0) continue;
    const std::size_t count = sh.sh_size / sh.sh_entsize;
    // Entry 0 of a symbol table is the reserved null symbol.
    for (std::size_t i = 1; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      // sh_link of a symbol table is the index of its string table.
      const char* sname = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      const int type = GELF_ST_TYPE(sym.st_info);
      // Reserved indices such as SHN_ABS name no real section and become 0 below, like undefined
      // symbols.
      const bool defined = sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE;
      symbols_.push_back({sname != nullptr ? sname : "", static_cast<std::uint32_t>(sym.st_value),
                          static_cast<std::uint32_t>(sym.st_size),
                          defined ? static_cast<std::size_t>(sym.st_shndx) : 0, type == STT_FUNC,
                          type == STT_OBJECT, GELF_ST_BIND(sym.st_info) == STB_LOCAL});
    }
  }
}

bool ElfFile::has_lto_data() const {
  return std::any_of(sections_.begin(), sections_.end(),
                     [](const ElfSection& s) { return s.lto_data; });
}

}  // namespace velmo::bench
