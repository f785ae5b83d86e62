// Loading the firmware image: ELF and .bin give the same flash, the boot checksum, symbols by
// their C++ names, and clear errors for files that are not images.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/test-dir.h"
#include "core/image.h"

namespace velmo::sim {
namespace {

std::filesystem::path temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  auto path = test::current_test_dir() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(ImageTest, TheElfIsProgrammedAsTheChecksummedBinOfTheBuild) {
  const Image elf = Image::load(VELMO_FIRMWARE_ELF);
  const Image bin = Image::load(VELMO_FIRMWARE_BIN);
  EXPECT_EQ(elf.vector_checksum(), 0u) << "word 7 written as the flash tool does";
  EXPECT_EQ(bin.vector_checksum(), 0u);
  EXPECT_EQ(elf.flash(), bin.flash());
  EXPECT_EQ(elf.word(0), 0x10002000u);
}

TEST(ImageTest, SymbolsAreFoundByTheirCppNames) {
  const Image elf = Image::load(VELMO_FIRMWARE_ELF);
  const SymbolTable& symbols = elf.symbols();
  const Symbol& entry = symbols.at("entry");
  EXPECT_EQ(entry.name, "_Z5entryv");
  EXPECT_TRUE(entry.function);
  EXPECT_EQ(entry.address | 1, elf.word(1)) << "the reset vector is entry with the Thumb bit";
  EXPECT_EQ(symbols.at("entry()").address, entry.address);
  // The tick module's private counter, by its plain, demangled and linkage names.
  const Symbol& count = symbols.at("count");
  EXPECT_EQ(count.size, 4u);
  EXPECT_GE(count.address, kSramBase);
  EXPECT_TRUE(count.name.starts_with("_Z")) << count.name;
  EXPECT_EQ(symbols.at(count.name).address, count.address);
  EXPECT_EQ(symbols.at(count.demangled).address, count.address);
  // The tick module and the poll list each have a private `inited`.
  EXPECT_THROW((void)symbols.find("inited"), std::invalid_argument);
  EXPECT_FALSE(symbols.find("no_such_symbol").has_value());
  EXPECT_THROW((void)symbols.at("no_such_symbol"), std::invalid_argument);
}

TEST(ImageTest, PrivateObjectsOfSeveralModulesAreTellApartByModule) {
  SymbolTable symbols;
  symbols.add({"_ZN12_GLOBAL__N_16initedE", "(anonymous namespace)::inited", "systick", 0x10000010,
               1, false});
  symbols.add({"_ZN12_GLOBAL__N_16initedE", "(anonymous namespace)::inited", "event", 0x10000020, 1,
               false});
  symbols.add({"_ZN12_GLOBAL__N_15countE.lto_priv.0",
               "(anonymous namespace)::count [clone .lto_priv.0]", "", 0x10000030, 4, false});
  EXPECT_EQ(symbols.at("systick:inited").address, 0x10000010u);
  EXPECT_EQ(symbols.at("event:inited").address, 0x10000020u);
  try {
    (void)symbols.find("inited");
    ADD_FAILURE() << "an ambiguous name was resolved";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("systick:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("event:"), std::string::npos) << e.what();
  }
  EXPECT_EQ(symbols.at("count").address, 0x10000030u) << "the clone suffix is not part of the name";
  EXPECT_EQ(symbols.containing(0x10000032)->demangled,
            "(anonymous namespace)::count [clone .lto_priv.0]");
}

TEST(ImageTest, FilesThatAreNoImagesAreRefusedWithTheirKind) {
  EXPECT_THROW(
      {
        try {
          Image::load("/nonexistent/velmo.elf");
        } catch (const ImageError& e) {
          EXPECT_EQ(e.kind(), ImageError::Kind::Unreadable);
          EXPECT_NE(std::string(e.what()).find("/nonexistent/velmo.elf"), std::string::npos);
          throw;
        }
      },
      ImageError);
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* why;
  } cases[] = {
      {"short.bin", std::vector<std::uint8_t>(16, 0), "too short"},
      {"big.bin", std::vector<std::uint8_t>(kFlashSize + 4, 0), "do not fit"},
      {"bad.elf", {0x7F, 'E', 'L', 'F', 1, 1, 1, 0}, "not"},
  };
  for (const auto& c : cases) {
    try {
      Image::load(temp_file(c.name, c.bytes));
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const ImageError& e) {
      EXPECT_EQ(e.kind(), ImageError::Kind::Invalid) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
  // An ELF cut short inside its program headers, and a folder in place of a file.
  std::ifstream elf(VELMO_FIRMWARE_ELF, std::ios::binary);
  std::vector<std::uint8_t> head(100);
  elf.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  EXPECT_THROW(Image::load(temp_file("cut.elf", head)), ImageError);
  EXPECT_THROW(Image::load(std::filesystem::temp_directory_path()), ImageError);
}

}  // namespace
}  // namespace velmo::sim
