#pragma once
// The firmware image as the flash holds it, and the ELF symbols that name its code and data.
//
// An ELF file is programmed as a flash tool does: every loadable segment at its load address,
// and, when the linked image leaves vector word 7 at 0, the boot ROM's checksum written there
// (the two's complement of the sum of words 0 to 6). A .bin file is the flash contents as they
// stand, an Intel HEX file (core/intel-hex.h) the same contents as records; both must carry the
// checksum themselves. Whether the boot ROM starts the image is decided at reset (Machine), so a
// refused image can still be loaded and inspected.
//
// The kind is told by the contents, not the name: the ELF magic, a HEX record, or else a flash
// image. A text file (a linker map, say) and a binary file whose vector table is neither
// checksummed nor shaped like one (a stack pointer in SRAM, a Thumb reset vector in flash) are
// refused as "not an image". A .bin or .hex has no symbols of its own: they are taken from the
// .elf of the same name beside it when that programs the same flash.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 0x8000;
inline constexpr std::uint32_t kSramBase = 0x10000000;
inline constexpr std::uint32_t kSramSize = 0x2000;

class ImageError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t {
    Unreadable,  // the file cannot be opened or read
    Invalid,     // not an image for this chip: not a 32-bit ARM ELF, too large, code outside flash
  };
  ImageError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct Symbol {
  std::string name;       // as in the symbol table: "_ZL5count"
  std::string demangled;  // "count", "entry()"
  std::string module;     // the source file of a local symbol, without folder and extension
  std::uint32_t address;  // functions without the Thumb bit
  std::uint32_t size;
  bool function;
};

// Finds a symbol by its linkage name (_Z5entryv), its demangled name (entry(), or entry without
// the parameter list and without "(anonymous namespace)::") or module:name for a private object
// that several modules define (systick:inited). The module comes from the symbol table's file
// entries, which a link-time-optimised image does not have: there such a name is found by its
// linkage name only.
class SymbolTable {
 public:
  void add(Symbol symbol);
  // nullopt when nothing has the name; throws std::invalid_argument when several symbols at
  // different addresses do, naming them.
  std::optional<Symbol> find(std::string_view name) const;
  // Throws std::invalid_argument when the name is unknown or ambiguous.
  const Symbol& at(std::string_view name) const;
  // The function or object that contains `address`, for reports.
  std::optional<Symbol> containing(std::uint32_t address) const;
  bool empty() const { return symbols_.empty(); }

 private:
  std::vector<Symbol> symbols_;
  std::multimap<std::string, std::size_t, std::less<>> index_;
};

class Image {
 public:
  // Reads an ELF file (recognised by its magic number) or a raw flash image. Throws ImageError.
  static Image load(const std::filesystem::path& path);
  // The same from the file's bytes, as if read from `path`: the name in messages, and where a
  // .bin or .hex looks for the .elf beside it.
  static Image parse(std::vector<std::uint8_t> file, const std::filesystem::path& path);
  // A raw flash image, as from a .bin file (for tests: hand-assembled programs).
  static Image from_bytes(std::vector<std::uint8_t> bytes, std::string name = "image");

  const std::string& name() const { return name_; }
  // kFlashSize bytes; what the image does not fill is erased flash (0xFF).
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  std::uint32_t word(std::uint32_t index) const;
  // The sum of vector words 0 to 7, modulo 2^32: the boot ROM starts the image only when it is 0.
  std::uint32_t vector_checksum() const;
  const SymbolTable& symbols() const { return symbols_; }
  // Where the symbols come from when that is not the image file itself (the .elf beside a .bin),
  // and why there are none when there are none; empty otherwise.
  const std::string& symbols_origin() const { return symbols_origin_; }
  const std::string& no_symbols_reason() const { return no_symbols_reason_; }

 private:
  Image() : flash_(kFlashSize, 0xFF) {}
  static Image load_elf(const std::filesystem::path& path, const std::vector<std::uint8_t>& file);
  static Image load_bin(const std::filesystem::path& path, std::vector<std::uint8_t> file);
  static Image load_hex(const std::filesystem::path& path, const std::vector<std::uint8_t>& file);
  // The symbols of the .elf beside a .bin or .hex, when it programs the same flash.
  void take_symbols_from_elf_beside(const std::filesystem::path& path);

  std::string name_;
  std::vector<std::uint8_t> flash_;
  SymbolTable symbols_;
  std::string symbols_origin_;
  std::string no_symbols_reason_;
};

}  // namespace velmo::sim
