// The EEPROM file loader on random file contents: a file of any size but 256 bytes is refused
// with a one-line message naming it and left as it was; a 256-byte file is taken as it is, and a
// save of other contents is read back whole by the next store. The files live in a directory of
// this process's own, made once.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz-check.h"
#include "host/eeprom-file.h"
#include "models/eeprom-24xx.h"

namespace {

const std::filesystem::path& directory() {
  static const std::filesystem::path dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velmo-eeprom-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::vector<std::uint8_t> contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmo::sim::Eeprom24xx;
  using velmo::sim::EepromFile;
  const std::filesystem::path file = directory() / "eeprom.bin";
  std::filesystem::remove_all(file);
  const std::vector<std::uint8_t> bytes(data, data + size);
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
  }
  try {
    EepromFile store(file);
    VELMO_FUZZ_CHECK(size == Eeprom24xx::kSize);
    VELMO_FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), store.initial().begin()));
    Eeprom24xx::Memory next = store.initial();
    std::reverse(next.begin(), next.end());
    VELMO_FUZZ_CHECK(store.save(next));
    VELMO_FUZZ_CHECK(contents(file) == std::vector<std::uint8_t>(next.begin(), next.end()));
  } catch (const std::runtime_error& e) {
    VELMO_FUZZ_CHECK(size != Eeprom24xx::kSize);
    VELMO_FUZZ_CHECK(std::string(e.what()).find(file.string()) != std::string::npos);
    VELMO_FUZZ_CHECK(std::string(e.what()).find('\n') == std::string::npos);
    VELMO_FUZZ_CHECK(contents(file) == bytes);
  }
  return 0;
}
