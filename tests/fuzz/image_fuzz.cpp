// The image loader on random bytes, ELF (by the magic number) or raw flash contents. It must
// either give a 32 KB flash image or refuse the bytes with an ImageError; any other exception, a
// crash or a sanitizer report is a fault. A raw image is the bytes as they stand, padded with
// erased flash, and is refused exactly when it cannot be a vector table in the 32 KB flash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/image.h"
#include "fuzz-check.h"

namespace {

constexpr char kName[] = "fuzz-input";

bool is_elf(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' &&
         bytes[3] == 'F';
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
  const bool fits = size >= 32 && size <= kFlashSize;
  try {
    const Image image = Image::parse(bytes, kName);
    VELMO_FUZZ_CHECK(image.flash().size() == kFlashSize);
    if (is_elf(bytes)) {
      check_symbols(image);
    } else {
      VELMO_FUZZ_CHECK(fits);
      VELMO_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), image.flash().begin()));
      VELMO_FUZZ_CHECK(std::all_of(image.flash().begin() + static_cast<std::ptrdiff_t>(size),
                                   image.flash().end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
  } catch (const ImageError& e) {
    VELMO_FUZZ_CHECK(e.kind() == ImageError::Kind::Invalid);
    VELMO_FUZZ_CHECK(std::string(e.what()).starts_with(std::string(kName) + ": "));
    if (!is_elf(bytes)) VELMO_FUZZ_CHECK(!fits);
  }
  return 0;
}
