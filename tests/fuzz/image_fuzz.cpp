// The image loader on random bytes, as an ELF (by its magic number), Intel HEX (by its first
// record) or raw flash contents. It must either give a 32 KB flash image or refuse the bytes
// with an ImageError that names them; any other exception, a crash or a sanitizer report is a
// fault. Raw contents that are accepted stand in the flash as they are, padded with erased flash,
// and look like a vector table: checksummed, or a stack pointer in SRAM and a Thumb reset vector
// in flash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/intel-hex.h"
#include "fuzz-check.h"

namespace {

// In a folder that does not exist, so that no .elf is ever found beside the bytes.
constexpr char kPath[] = "/nonexistent/fuzz-input";

enum class Kind : std::uint8_t { Elf, Hex, Raw };

Kind kind_of(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
      bytes[3] == 'F') {
    return Kind::Elf;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return velmo::sim::looks_like_intel_hex(text) ? Kind::Hex : Kind::Raw;
}

bool looks_like_a_vector_table(const velmo::sim::Image& image) {
  using velmo::sim::kFlashSize;
  using velmo::sim::kSramBase;
  using velmo::sim::kSramSize;
  const std::uint32_t sp = image.word(0);
  const std::uint32_t reset = image.word(1);
  return image.vector_checksum() == 0 ||
         (sp > kSramBase && sp <= kSramBase + kSramSize && (reset & 1u) != 0 && reset < kFlashSize);
}

// Every symbol the loader found can be looked up by the address it names.
void check_symbols(const velmo::sim::Image& image) {
  for (const char* name : {"entry", "main", "count", "_start"}) {
    try {
      if (const auto found = image.symbols().find(name)) {
        if (found->size != 0) VELMO_FUZZ_CHECK(image.symbols().containing(found->address));
      }
    } catch (const std::invalid_argument&) {
      // Several symbols of that name at different addresses: reported, not resolved.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::sim::Image;
  using velmo::sim::ImageError;
  using velmo::sim::kFlashSize;
  const std::vector<std::uint8_t> bytes(data, data + size);
  const Kind kind = kind_of(bytes);
  try {
    const Image image = Image::parse(bytes, kPath);
    VELMO_FUZZ_CHECK(image.flash().size() == kFlashSize);
    if (kind == Kind::Elf) check_symbols(image);
    if (kind == Kind::Raw) {
      VELMO_FUZZ_CHECK(size >= 32 && size <= kFlashSize);
      VELMO_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), image.flash().begin()));
      VELMO_FUZZ_CHECK(std::all_of(image.flash().begin() + static_cast<std::ptrdiff_t>(size),
                                   image.flash().end(), [](std::uint8_t b) { return b == 0xFF; }));
      VELMO_FUZZ_CHECK(looks_like_a_vector_table(image));
    }
  } catch (const ImageError& e) {
    VELMO_FUZZ_CHECK(e.kind() == ImageError::Kind::Invalid);
    VELMO_FUZZ_CHECK(std::string_view(e.what()).find(kPath) != std::string_view::npos);
  }
  return 0;
}
