// velmo-checksum IMAGE.bin: makes a flash image bootable on the LPC1343. The boot ROM starts an
// image only when its first eight words (little-endian) sum to zero modulo 2^32, so word 7 is
// rewritten in place with the two's complement of the sum of words 0 to 6.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr std::size_t kWords = 8;
constexpr std::size_t kHeaderBytes = kWords * 4;
constexpr std::streamoff kChecksumOffset = 7 * 4;

using Header = std::array<unsigned char, kHeaderBytes>;

std::uint32_t word_at(const Header& h, std::size_t index) {
  std::uint32_t w = 0;
  for (std::size_t b = 0; b < 4; ++b) w |= std::uint32_t{h[index * 4 + b]} << (8 * b);
  return w;
}

// The word that makes words 0 to 7 sum to zero.
std::uint32_t boot_checksum(const Header& h) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kWords - 1; ++i) sum += word_at(h, i);
  return 0U - sum;
}

// Patches one image file; reports a problem as a one-line message.
class ImagePatcher {
 public:
  explicit ImagePatcher(std::string path) : path_(std::move(path)) {}

  bool run(std::string& error) {
    std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) {
      error = path_ + ": cannot open for reading and writing";
      return false;
    }
    Header header{};
    file.read(reinterpret_cast<char*>(header.data()), header.size());
    if (file.gcount() != static_cast<std::streamsize>(header.size())) {
      error = path_ + ": an image needs at least " + std::to_string(kHeaderBytes) + " bytes";
      return false;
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
      return false;
    }
    return true;
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmo-checksum IMAGE.bin\n";
    return 2;
  }
  std::string error;
  if (!ImagePatcher(argv[1]).run(error)) {
    std::cerr << "velmo-checksum: " << error << '\n';
    return 2;
  }
  return 0;
}
