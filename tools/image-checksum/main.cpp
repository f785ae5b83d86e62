// velmo-checksum IMAGE.bin: makes a flash image bootable on the LPC1343. The boot ROM starts an
// image only when its first eight words (little-endian) sum to zero modulo 2^32, so word 7 is
// rewritten in place with the two's complement of the sum of words 0 to 6.
//
// The boot ROM also reads the word at 0x2FC as the code read protection setting: four patterns
// switch on a protection level, and one of them (CRP3) with a bootable image shuts out SWD and
// ISP for good. Code is linked from 0x200, so that word is whatever the linker put there. An image
// whose word at 0x2FC is one of the patterns is refused and left as it was, without the checksum.
//
// Exit status: 0 done, 2 bad arguments or an unusable file, 3 an image refused for its CRP word.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr std::size_t kWords = 8;
constexpr std::size_t kHeaderBytes = kWords * 4;
constexpr std::streamoff kChecksumOffset = 7 * 4;
constexpr std::streamoff kCrpOffset = 0x2FC;

constexpr int kBadInput = 2;
constexpr int kRefused = 3;

using Header = std::array<unsigned char, kHeaderBytes>;

std::uint32_t le_word(const unsigned char* bytes) {
  std::uint32_t w = 0;
  for (std::size_t b = 0; b < 4; ++b) w |= std::uint32_t{bytes[b]} << (8 * b);
  return w;
}

// The word that makes words 0 to 7 sum to zero.
std::uint32_t boot_checksum(const Header& h) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kWords - 1; ++i) sum += le_word(&h[i * 4]);
  return 0U - sum;
}

struct CrpLevel {
  std::uint32_t pattern;
  const char* name;
  const char* effect;
};

// The patterns the boot ROM acts on at 0x2FC; any other value leaves the chip unprotected.
constexpr std::array<CrpLevel, 4> kCrpLevels = {{
    {0x12345678, "CRP1", "SWD off, ISP limited"},
    {0x87654321, "CRP2", "SWD off, ISP erase only"},
    {0x43218765, "CRP3", "SWD and ISP off for good"},
    {0x4E697370, "NO_ISP", "ISP entry by pin off"},
}};

const CrpLevel* crp_level(std::uint32_t word) {
  for (const CrpLevel& level : kCrpLevels) {
    if (level.pattern == word) return &level;
  }
  return nullptr;
}

std::string hex_word(std::uint32_t w) {
  std::array<char, 11> text{};
  std::snprintf(text.data(), text.size(), "0x%08X", w);
  return text.data();
}

// Checks and patches one image file; reports a problem as a one-line message and its status.
class ImagePatcher {
 public:
  explicit ImagePatcher(std::string path) : path_(std::move(path)) {}

  int run(std::string& error) {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
      error = path_ + ": cannot open for reading and writing";
      return kBadInput;
    }
    Header header{};
    file.read(reinterpret_cast<char*>(header.data()), header.size());
    if (file.gcount() != static_cast<std::streamsize>(header.size())) {
      error = path_ + ": an image needs at least " + std::to_string(kHeaderBytes) + " bytes";
      return kBadInput;
    }
    if (const std::optional<std::uint32_t> word = crp_word(file)) {
      if (const CrpLevel* level = crp_level(*word)) {
        error = path_ + ": the word at 0x2FC is " + hex_word(*word) +
                ", which the boot ROM reads as code read protection " + level->name + " (" +
                level->effect + "); image refused";
        return kRefused;
      }
    }
    const std::uint32_t checksum = boot_checksum(header);
    std::array<char, 4> bytes{};
    for (std::size_t b = 0; b < 4; ++b) bytes[b] = static_cast<char>(checksum >> (8 * b));
    file.clear();
    file.seekp(kChecksumOffset);
    file.write(bytes.data(), bytes.size());
    file.flush();
    if (!file) {
      error = path_ + ": cannot write the checksum";
      return kBadInput;
    }
    return 0;
  }

 private:
  // The word at 0x2FC, or nothing for an image that ends before it (the flash there stays
  // erased, which is no protection pattern).
  static std::optional<std::uint32_t> crp_word(std::fstream& file) {
    std::array<unsigned char, 4> bytes{};
    file.clear();
    file.seekg(kCrpOffset);
    file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (file.gcount() != static_cast<std::streamsize>(bytes.size())) return std::nullopt;
    return le_word(bytes.data());
  }

  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmo-checksum IMAGE.bin\n";
    return kBadInput;
  }
  std::string error;
  const int status = ImagePatcher(argv[1]).run(error);
  if (status != 0) std::cerr << "velmo-checksum: " << error << '\n';
  return status;
}
