#include "core/image.h"

#include <cxxabi.h>
#include <libelf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string_view>
#include <system_error>

#include "core/intel-hex.h"

namespace velmo::sim {
namespace {

// The demangler allocates its result with malloc, so the unique_ptr releases it with free. A
// nonzero status means the name was not demangled and gives nullopt.
std::optional<std::string> try_demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !text) return std::nullopt;
  return std::string(text.get());
}

// Tries the whole name, then the part before the first dot, and falls back to the name unchanged,
// so the result is usable as a label either way.
std::string demangle(const std::string& name) {
  if (auto text = try_demangle(name)) return *text;
  // A clone the demangler does not take whole: _ZN12_GLOBAL__N_16initedE.lto_priv.0
  if (const auto dot = name.find('.'); dot != std::string::npos) {
    if (auto text = try_demangle(name.substr(0, dot))) {
      // The suffix keeps its dot: the name above becomes "(anonymous namespace)::inited [clone
      // .lto_priv.0]". SymbolTable::add searches for this exact " [clone " text to strip it again,
      // so the two must change together.
      return *text + " [clone " + name.substr(dot) + "]";
    }
  }
  return name;
}

// Drops folder and last extension: "src/systick.cpp" gives "systick". An empty file name gives an
// empty module, which SymbolTable::add takes as having none.
std::string module_of(const std::string& file) {
  return std::filesystem::path(file).stem().string();
}

std::string hex(std::uint32_t value) {
  std::ostringstream s;
  // The prefix is a string literal, so std::uppercase affects only the digits: 48879 prints as
  // 0xBEEF.
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

// Larger than any image for a 32 KB flash can be, debug information included.
constexpr std::uintmax_t kMaxImageFile = 64u << 20;

// "input/output error": the last system call's reason, as the one-line messages put it.
std::string errno_text() {
  std::string why = std::error_code(errno, std::generic_category()).message();
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] + 32);
  return why;
}

// "no such file", "is a directory", "permission denied": why a file cannot be read.
std::string why_unreadable(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // The type is tested before the error code, because a missing file may set the code too, and the
  // fixed wording should win over the system's.
  if (status.type() == std::filesystem::file_type::not_found) return "no such file";
  if (std::filesystem::is_directory(status)) return "is a directory, not a regular file";
  if (error) return error.message();
  if (!std::filesystem::is_regular_file(status)) return "not a regular file";
  return "";
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  if (const std::string why = why_unreadable(path); !why.empty()) {
    throw ImageError(ImageError::Kind::Unreadable, "cannot open " + path.string() + ": " + why);
  }
  std::error_code error;
  if (std::filesystem::file_size(path, error) > kMaxImageFile) {
    throw ImageError(ImageError::Kind::Invalid,
                     path.string() + ": too large to be an image for a 32 KB flash");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ImageError(ImageError::Kind::Unreadable,
                     "cannot open " + path.string() + ": " + errno_text());
  }
  std::vector<std::uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The stream's own words name neither the file nor the call ("basic_filebuf::underflow").
    throw ImageError(ImageError::Kind::Unreadable,
                     "cannot read " + path.string() + ": " + errno_text());
  }
  if (in.bad()) throw ImageError(ImageError::Kind::Unreadable, "cannot read " + path.string());
  return bytes;
}

// Text as an editor shows it: printable characters, tabs and line ends, UTF-8 sequences.
bool is_text(const std::vector<std::uint8_t>& file) {
  // Bytes from 0x80 up pass without checking that they form valid UTF-8. A single NUL or other
  // control byte outside the four listed makes the file binary, which is what most flash images
  // hit.
  return std::all_of(file.begin(), file.end(), [](std::uint8_t b) {
    return b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n' || b == '\r' || b == '\f');
  });
}

// What a text file that is no image most likely is, for the message.
std::string text_kind(const std::filesystem::path& path, const std::vector<std::uint8_t>& file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  if (path.extension() == ".map" || text.find("Memory Configuration") != std::string_view::npos ||
      text.find("Linker script and memory map") != std::string_view::npos) {
    return "a linker map";
  }
  if (text.starts_with("$date") || text.starts_with("$timescale") ||
      text.find("$enddefinitions") != std::string_view::npos) {
    return "a Value Change Dump";
  }
  return "a text file";
}

// Returns the error instead of throwing it, so the throw stays visible at each caller.
ImageError not_an_image(const std::filesystem::path& path, const std::string& why) {
  return ImageError(ImageError::Kind::Invalid, "not an image: " + path.string() + " " + why);
}

// libelf hands out headers and symbols where they stand in the file's bytes, and an ELF may put
// them at any offset: each is copied out before it is read, never read in place.
template <class Entry>
Entry copy_of(const void* table, std::size_t index) {
  // memcpy has no alignment requirement, whereas reading an Entry through a cast pointer at an odd
  // offset would be undefined behaviour. The caller must keep index within the table.
  Entry entry;
  std::memcpy(&entry, static_cast<const char*>(table) + index * sizeof entry, sizeof entry);
  return entry;
}

// "0x0-0x1FF": the flash bytes of a segment, first and last.
std::string range_text(std::uint32_t address, std::uint32_t size) {
  return hex(address) + "-" + hex(address + size - 1);
}

// Why the ELF header's program header table cannot be read as it stands (ELF specification,
// "Program Header": e_phoff, e_phentsize, e_phnum), or "" when it can. libelf would report each
// of these as no program headers at all, or as none that loads.
std::string program_header_fault(const Elf32_Ehdr& header, std::size_t file_size) {
  if (header.e_phnum == 0) return "no program headers";
  if (header.e_phentsize != sizeof(Elf32_Phdr)) {
    return "its program headers are " + std::to_string(header.e_phentsize) +
           " bytes each (e_phentsize), not " + std::to_string(sizeof(Elf32_Phdr));
  }
  const std::uint64_t end =
      std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(Elf32_Phdr);
  if (end > file_size) {
    return "its " + std::to_string(header.e_phnum) + " program headers at offset " +
           hex(header.e_phoff) + " reach past the end of the file (" + std::to_string(file_size) +
           " bytes): it is cut short or damaged";
  }
  return "";
}

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

// The ELF's loadable segments copied into `flash`, or why they cannot be.
std::string load_segments(Elf* elf, const std::vector<std::uint8_t>& file,
                          std::span<std::uint8_t> flash) {
  std::size_t segments = 0;
  if (elf_getphdrnum(elf, &segments) != 0) return "no program headers";
  const Elf32_Phdr* phdr = elf32_getphdr(elf);
  if (segments != 0 && phdr == nullptr) return "the program headers lie past the end of the file";
  bool loaded = false;
  std::vector<Elf32_Phdr> placed;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto p = copy_of<Elf32_Phdr>(phdr, i);
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
    // Segments are stored at their load address: .data travels in flash behind .text.
    if (p.p_paddr < kFlashBase || p.p_filesz > kFlashSize ||
        p.p_paddr - kFlashBase > kFlashSize - p.p_filesz) {
      return "a segment at " + hex(p.p_paddr) + " of " + std::to_string(p.p_filesz) +
             " bytes lies outside the 32 KB flash";
    }
    if (p.p_offset > file.size() || file.size() - p.p_offset < p.p_filesz) {
      return "a segment reaches past the end of the file";
    }
    // Two segments for one stretch of flash: whichever came last would win unseen.
    for (const Elf32_Phdr& other : placed) {
      if (p.p_paddr < other.p_paddr + other.p_filesz && other.p_paddr < p.p_paddr + p.p_filesz) {
        return "the segments at " + range_text(other.p_paddr, other.p_filesz) + " and " +
               range_text(p.p_paddr, p.p_filesz) + " overlap in flash";
      }
    }
    placed.push_back(p);
    std::copy_n(file.begin() + p.p_offset, p.p_filesz, flash.begin() + p.p_paddr);
    loaded = true;
  }
  return loaded ? "" : "no loadable segment";
}

// The symbols of the symbol table `sh` (its section header) that name functions and objects;
// a local one by the module of the STT_FILE symbol before it.
void read_symtab(Elf* elf, const Elf32_Shdr& sh, const Elf_Data& data, SymbolTable& symbols) {
  const std::size_t count = data.d_size / sizeof(Elf32_Sym);
  std::string file_name;
  for (std::size_t i = 0; i < count; ++i) {
    const auto s = copy_of<Elf32_Sym>(data.d_buf, i);
    const char* text = elf_strptr(elf, sh.sh_link, s.st_name);
    if (!text || !*text) continue;
    const int type = ELF32_ST_TYPE(s.st_info);
    if (type == STT_FILE) {
      file_name = text;
      continue;
    }
    if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
    if (s.st_shndx == SHN_UNDEF) continue;
    // Mapping symbols ($t, $d) mark code and data inside sections; they name nothing.
    if (text[0] == '$') continue;
    const bool local = ELF32_ST_BIND(s.st_info) == STB_LOCAL;
    const bool function = type == STT_FUNC;
    symbols.add(Symbol{text, demangle(text), local ? module_of(file_name) : "",
                       function ? (s.st_value & ~1u) : s.st_value, s.st_size, function});
  }
}

void read_symbols(Elf* elf, SymbolTable& symbols) {
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    const Elf32_Shdr* header_at = elf32_getshdr(scn);
    if (!header_at) continue;
    const auto sh = copy_of<Elf32_Shdr>(header_at, 0);
    if (sh.sh_type != SHT_SYMTAB) continue;
    const Elf_Data* data = elf_getdata(scn, nullptr);
    if (!data || sh.sh_entsize != sizeof(Elf32_Sym)) continue;
    read_symtab(elf, sh, *data, symbols);
  }
}

}  // namespace

// Indexes one symbol under several names that share its position in symbols_. The position is
// taken before the push, and the symbol is moved from last because the index entries are built
// from its strings. For "(anonymous namespace)::inited [clone .lto_priv.0]" the steps leave
// "inited".
void SymbolTable::add(Symbol symbol) {
  const std::size_t at = symbols_.size();
  index_.emplace(symbol.name, at);
  // "entry()" is found as "entry" too, and a module's private "(anonymous namespace)::count"
  // as "count".
  // A link-time-optimised build names a private object "(anonymous namespace)::inited [clone
  // .lto_priv.0]"; the clone suffix goes too.
  std::string plain = symbol.demangled;
  if (const auto clone = plain.find(" [clone "); clone != std::string::npos) plain.erase(clone);
  static constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  if (plain.starts_with(kAnonymous)) plain.erase(0, kAnonymous.size());
  // A parenthesis at position 0 is left alone, since cutting there would index the symbol under an
  // empty name.
  if (const auto paren = plain.find('('); paren != std::string::npos && paren > 0) {
    plain.erase(paren);
  }
  // Both aliases can be the same text, which puts two entries for one symbol into the multimap.
  // That is harmless to find, which compares addresses and does not count entries.
  for (const std::string& alias : {symbol.demangled, plain}) {
    if (alias != symbol.name) index_.emplace(alias, at);
  }
  if (!symbol.module.empty()) index_.emplace(symbol.module + ":" + plain, at);
  symbols_.push_back(std::move(symbol));
}

// Takes the first match and compares the rest with it by address, so aliases of one location are
// no conflict. The transparent comparator of index_ allows the lookup by string_view without
// building a string.
std::optional<Symbol> SymbolTable::find(std::string_view name) const {
  auto [first, last] = index_.equal_range(name);
  if (first == last) return std::nullopt;
  const Symbol& found = symbols_[first->second];
  std::string others;
  for (auto it = std::next(first); it != last; ++it) {
    const Symbol& s = symbols_[it->second];
    if (s.address != found.address) {
      others += " " + (s.module.empty() ? s.name : s.module + ":" + s.demangled);
    }
  }
  if (!others.empty()) {
    throw std::invalid_argument(
        "symbol " + std::string(name) + " is ambiguous: " +
        (found.module.empty() ? found.name : found.module + ":" + found.demangled) + others);
  }
  return found;
}

const Symbol& SymbolTable::at(std::string_view name) const {
  auto [first, last] = index_.equal_range(name);
  if (first == last)
    throw std::invalid_argument("no symbol " + std::string(name) + " in the image");
  (void)find(name);  // throws when ambiguous
  // The reference points into symbols_, so a later add may invalidate it by growing the vector.
  return symbols_[first->second];
}

std::optional<Symbol> SymbolTable::containing(std::uint32_t address) const {
  for (const Symbol& s : symbols_) {
    // Subtracting after the lower-bound test avoids the overflow that address + size could have at
    // the top of the address space. A symbol at 0x100 of size 8 contains 0x107 (7 < 8) but not
    // 0x108. Symbols of size 0, such as plain labels, contain nothing, and the first match in
    // table order wins.
    if (s.size != 0 && address >= s.address && address - s.address < s.size) return s;
  }
  return std::nullopt;
}

Image Image::load(const std::filesystem::path& path) { return parse(read_file(path), path); }

// The order of the tests matters: Intel HEX is itself text, so it must be recognised before the
// text check refuses the file, and the length test comes before load_bin reads the vector words.
Image Image::parse(std::vector<std::uint8_t> file, const std::filesystem::path& path) {
  static constexpr std::uint8_t kElfMagic[] = {0x7F, 'E', 'L', 'F'};
  if (file.size() >= 4 && std::equal(std::begin(kElfMagic), std::end(kElfMagic), file.begin())) {
    return load_elf(path, file);
  }
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  if (looks_like_intel_hex(text)) return load_hex(path, file);
  if (file.size() < 8 * 4) {
    throw not_an_image(
        path, "has " + std::to_string(file.size()) + " bytes, too short for a vector table");
  }
  if (is_text(file)) {
    throw not_an_image(
        path, "is " + text_kind(path, file) + ", not an ELF file, Intel HEX or a flash image");
  }
  return load_bin(path, std::move(file));
}

// Accepts 32 to 32768 bytes and places them at the start of flash. Unlike load_bin it does not
// look at the vector table, so hand-made programs need neither a checksum nor a plausible reset
// vector.
Image Image::from_bytes(std::vector<std::uint8_t> bytes, std::string name) {
  if (bytes.size() > kFlashSize) {
    throw ImageError(ImageError::Kind::Invalid, name + ": " + std::to_string(bytes.size()) +
                                                    " bytes do not fit the 32 KB flash");
  }
  if (bytes.size() < 8 * 4) {
    throw ImageError(ImageError::Kind::Invalid, name + ": " + std::to_string(bytes.size()) +
                                                    " bytes are too short for a vector table");
  }
  Image image;
  image.name_ = std::move(name);
  std::copy(bytes.begin(), bytes.end(), image.flash_.begin());
  return image;
}

Image Image::load_bin(const std::filesystem::path& path, std::vector<std::uint8_t> file) {
  Image image = from_bytes(std::move(file), path.string());
  // A flash image the boot ROM would start, or one shaped like a vector table (a refused image
  // is still worth a look); anything else is some other binary file.
  const std::uint32_t sp = image.word(0);
  const std::uint32_t reset = image.word(1);
  // The end of SRAM, 0x10002000, is allowed as a stack pointer because a push decrements it before
  // writing; the base is not, as nothing could be pushed there.
  const bool stack_in_sram = sp > kSramBase && sp <= kSramBase + kSramSize;
  const bool thumb_reset_in_flash = (reset & 1u) != 0 && reset - kFlashBase < kFlashSize;
  // Either proof is enough: a zero checksum, or both words having the right shape.
  if (image.vector_checksum() != 0 && !(stack_in_sram && thumb_reset_in_flash)) {
    throw not_an_image(path,
                       "is neither an ELF file nor Intel HEX, and no flash image: its first "
                       "words " +
                           hex(sp) + " and " + hex(reset) +
                           " are no stack pointer in SRAM and reset vector in flash");
  }
  image.take_symbols_from_elf_beside(path);
  return image;
}

Image Image::load_hex(const std::filesystem::path& path, const std::vector<std::uint8_t>& file) {
  Image image;
  image.name_ = path.string();
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  read_intel_hex(text, image.name_, kFlashBase, image.flash_);
  image.take_symbols_from_elf_beside(path);
  return image;
}

// Sets either symbols_ and symbols_origin_ or no_symbols_reason_. Trouble reported as ImageError
// becomes a reason and does not stop the load, because the image can run without symbols.
void Image::take_symbols_from_elf_beside(const std::filesystem::path& path) {
  std::filesystem::path elf_path = path;
  elf_path.replace_extension(".elf");
  std::error_code error;
  if (!std::filesystem::is_regular_file(elf_path, error)) {
    no_symbols_reason_ =
        "the image has no symbols, and there is no " + elf_path.filename().string() + " beside it";
    return;
  }
  try {
    Image elf = load(elf_path);
    // Compares all 32 KB, so flash_ must be filled before this call. load_elf has by then replaced
    // a zero word 7 with the checksum, so a raw image matches when it carries that checksum too.
    if (elf.flash_ != flash_) {
      no_symbols_reason_ = "the image has no symbols, and " + elf_path.filename().string() +
                           " beside it programs other flash contents";
      return;
    }
    symbols_ = std::move(elf.symbols_);
    symbols_origin_ = elf_path.string();
  } catch (const ImageError& e) {
    no_symbols_reason_ = std::string(
                             "the image has no symbols, and the .elf beside it is of no "
                             "use: ") +
                         e.what();
  }
}

Image Image::load_elf(const std::filesystem::path& path, const std::vector<std::uint8_t>& file) {
  const std::string name = path.string();
  auto invalid = [&](const std::string& why) {
    return ImageError(ImageError::Kind::Invalid, name + ": " + why);
  };
  if (elf_version(EV_CURRENT) == EV_NONE) throw invalid("libelf is unusable");
  std::vector<char> buffer(file.begin(), file.end());
  std::unique_ptr<Elf, ElfCloser> elf(elf_memory(buffer.data(), buffer.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) throw invalid("not an ELF file");
  const Elf32_Ehdr* header = elf32_getehdr(elf.get());
  if (!header || header->e_machine != EM_ARM) throw invalid("not a 32-bit ARM ELF file");
  if (header->e_ident[EI_DATA] != ELFDATA2LSB) throw invalid("not a little-endian ARM ELF file");

  if (const std::string why = program_header_fault(*header, file.size()); !why.empty()) {
    throw invalid(why);
  }

  Image image;
  image.name_ = name;
  if (const std::string why = load_segments(elf.get(), file, image.flash_); !why.empty()) {
    throw invalid(why);
  }
  read_symbols(elf.get(), image.symbols_);
  if (image.symbols_.empty()) image.no_symbols_reason_ = "the ELF file has no symbol table";
  // The flash tool's step: the boot ROM's checksum in word 7 when the linker left it at 0.
  if (image.word(7) == 0) {
    std::uint32_t sum = 0;
    for (std::uint32_t w = 0; w < 7; ++w) sum += image.word(w);
    const std::uint32_t check = 0u - sum;
    std::memcpy(image.flash_.data() + 28, &check, 4);
  }
  return image;
}

// The index counts words, not bytes, and is not checked: it must be below kFlashSize / 4. memcpy
// uses the host's byte order, so the value is the one the chip sees on a little-endian host.
std::uint32_t Image::word(std::uint32_t index) const {
  std::uint32_t value = 0;
  std::memcpy(&value, flash_.data() + 4 * index, 4);
  return value;
}

std::uint32_t Image::vector_checksum() const {
  std::uint32_t sum = 0;
  for (std::uint32_t w = 0; w < 8; ++w) sum += word(w);
  return sum;
}

}  // namespace velmo::sim
