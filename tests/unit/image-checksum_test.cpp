// velmo-checksum, run as the build runs it: word 7 of the image becomes the two's complement of
// the sum of words 0 to 6; bad input gives a one-line error and exit status 2; an image whose word
// at 0x2FC is a code read protection pattern is refused with status 3 and left unpatched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::test {
namespace {

namespace fs = std::filesystem;

class ChecksumTool : public ::testing::Test {
 protected:
  // A directory of this test's own: CTest runs the cases of one suite side by side.
  ChecksumTool() {
    std::string pattern = (fs::path(::testing::TempDir()) / "velmo-checksum-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~ChecksumTool() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  static std::vector<std::uint8_t> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Exit status of the tool; its stderr goes to `err`.
  int run(const std::string& args) {
    const std::string cmd =
        std::string(VELMO_CHECKSUM_TOOL_PATH) + " " + args + " 2>" + (dir_ / "err").string();
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string err() const {
    std::ifstream in(dir_ / "err");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t i) {
  return b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | std::uint32_t{b[4 * i + 3]} << 24;
}

TEST_F(ChecksumTool, MakesTheFirstEightWordsSumToZeroAndKeepsTheRest) {
  std::vector<std::uint8_t> image(0x240);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  const fs::path p = write("image.bin", image);
  ASSERT_EQ(run(p.string()), 0) << err();
  const std::vector<std::uint8_t> out = read(p);
  ASSERT_EQ(out.size(), image.size());
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 8; ++i) sum += word(out, i);
  EXPECT_EQ(sum, 0U);
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (i < 28 || i >= 32) {
      EXPECT_EQ(out[i], image[i]) << "byte " << i;
    }
  }
}

// The vector table of this firmware: stack top, entry, then zeros.
TEST_F(ChecksumTool, StoresTheKnownWordForAVectorTable) {
  std::vector<std::uint8_t> image(32);
  const std::vector<std::uint8_t> head = {0x00, 0x20, 0x00, 0x10, 0x3D, 0x0E, 0x00, 0x00};
  std::copy(head.begin(), head.end(), image.begin());
  const fs::path p = write("table.bin", image);
  ASSERT_EQ(run(p.string()), 0) << err();
  EXPECT_EQ(word(read(p), 7), 0U - 0x10002000U - 0x00000E3DU);
  ASSERT_EQ(run(p.string()), 0) << "a second run must give the same word";
  EXPECT_EQ(word(read(p), 7), 0U - 0x10002000U - 0x00000E3DU);
}

TEST_F(ChecksumTool, RejectsBadInputWithOneLineAndStatus2) {
  const fs::path short_image = write("short.bin", std::vector<std::uint8_t>(31, 0xAA));
  for (const std::string& args :
       {short_image.string(), (dir_ / "missing.bin").string(), std::string(),
        short_image.string() + " " + short_image.string()}) {
    EXPECT_EQ(run(args), 2) << "args: " << args;
    const std::string message = err();
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  }
  EXPECT_EQ(read(short_image), std::vector<std::uint8_t>(31, 0xAA)) << "a short image was changed";
}

// An image as the linker leaves it: a vector table, then code bytes up to `size`, with `word`
// stored little-endian at `offset`.
std::vector<std::uint8_t> image_with(std::size_t size, std::size_t offset, std::uint32_t word) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0x200; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::vector<std::uint8_t> head = {0x00, 0x20, 0x00, 0x10, 0x3D, 0x0E, 0x00, 0x00};
  std::copy(head.begin(), head.end(), image.begin());
  for (std::size_t b = 0; b < 4 && offset + b < size; ++b) {
    image[offset + b] = static_cast<std::uint8_t>(word >> (8 * b));
  }
  return image;
}

struct CrpCase {
  const char* name;
  std::uint32_t word;
  const char* level;
};

std::ostream& operator<<(std::ostream& os, const CrpCase& c) { return os << c.name; }

class CrpRefusal : public ChecksumTool, public ::testing::WithParamInterface<CrpCase> {};

INSTANTIATE_TEST_SUITE_P(Levels, CrpRefusal,
                         ::testing::Values(CrpCase{"Crp1", 0x12345678, "CRP1"},
                                           CrpCase{"Crp2", 0x87654321, "CRP2"},
                                           CrpCase{"Crp3", 0x43218765, "CRP3"},
                                           CrpCase{"NoIsp", 0x4E697370, "NO_ISP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The word at 0x2FC selects a protection level: the image is refused with one line that names
// the word and the level, and it is not made bootable (word 7 stays 0).
TEST_P(CrpRefusal, RefusesTheImageNamingTheWordAndTheLevel) {
  const CrpCase& c = GetParam();
  const std::vector<std::uint8_t> image = image_with(0x1000, 0x2FC, c.word);
  const fs::path p = write("crp.bin", image);
  EXPECT_EQ(run(p.string()), 3);
  const std::string message = err();
  EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
  char word[16];
  std::snprintf(word, sizeof word, "0x%08X", c.word);
  EXPECT_NE(message.find("0x2FC"), std::string::npos) << message;
  EXPECT_NE(message.find(word), std::string::npos) << message;
  EXPECT_NE(message.find(std::string(" ") + c.level + " "), std::string::npos) << message;
  EXPECT_EQ(read(p), image) << "a refused image was changed";
}

// Only the exact patterns, only at 0x2FC, in the boot ROM's byte order: a word one off, a pattern
// one word either side or byte-swapped, and an image that ends before 0x2FC (or inside the word)
// are made bootable as usual.
TEST_F(ChecksumTool, AcceptsWordsThatSelectNoProtection) {
  struct Case {
    std::size_t size, offset;
    std::uint32_t word;
  };
  for (const Case& c : {Case{0x1000, 0x2FC, 0x12345679}, Case{0x1000, 0x2FC, 0xFFFFFFFF},
                        Case{0x1000, 0x2FC, 0x78563412}, Case{0x1000, 0x2F8, 0x43218765},
                        Case{0x1000, 0x300, 0x43218765}, Case{0x2FC, 0x2FC, 0x43218765},
                        Case{0x2FE, 0x2FC, 0x43218765}}) {
    const fs::path p = write("free.bin", image_with(c.size, c.offset, c.word));
    ASSERT_EQ(run(p.string()), 0) << std::hex << c.word << " at " << c.offset << ": " << err();
    EXPECT_EQ(word(read(p), 7), 0U - 0x10002000U - 0x00000E3DU);
  }
}

}  // namespace
}  // namespace velmo::test
