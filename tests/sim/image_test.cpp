// Loading the firmware image: ELF and .bin give the same flash, the boot checksum, symbols by
// their C++ names, and clear errors for files that are not images.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/test-dir.h"
#include "core/image.h"

namespace velmo::sim {
namespace {

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before the path is handed to Image::load. Binary mode keeps them as given, including the "\r\n"
// in the hex records.
std::filesystem::path temp_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  auto path = test::current_test_dir() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// A little-endian ARM ELF whose program headers, symbol table and section headers all stand at
// odd offsets, which the format allows: one segment holding an eight-word vector table (word 7
// left at 0) and one Thumb function `reset` at 0x20.
std::vector<std::uint8_t> elf_at_odd_offsets() {
  // The first 52 bytes are a gap for the ELF header, filled last. The extra byte puts the program
  // header at 53, and the sizes that follow keep the next parts odd: vectors at 85, symbols at
  // 117, strings at 149.
  std::vector<std::uint8_t> file(53);  // the header's 52 bytes and one more
  // Takes the item by reference, so an array keeps its full size and is copied whole. An offset
  // that must point at an item has to be taken from file.size() before the append.
  auto append = [&file](const auto& item) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&item);
    file.insert(file.end(), bytes, bytes + sizeof item);
  };
  Elf32_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = ELFCLASS32;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = EV_CURRENT;
  eh.e_type = ET_EXEC;
  eh.e_machine = EM_ARM;
  eh.e_version = EV_CURRENT;
  eh.e_ehsize = sizeof(Elf32_Ehdr);
  eh.e_phentsize = sizeof(Elf32_Phdr);
  eh.e_shentsize = sizeof(Elf32_Shdr);
  eh.e_phoff = static_cast<Elf32_Off>(file.size());
  eh.e_phnum = 1;
  // Word 0 is the initial stack pointer; 0x21 is the address 0x20 with the Thumb bit set. Word 7
  // is left for the loader to fill, which the checksum test relies on.
  const std::uint32_t vectors[8] = {0x10002000, 0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0};
  // The segment's file offset is worked out before append grows the file: 53 + 32 = 85, just
  // behind this header. Its physical address 0 and size of 32 bytes make it fill flash 0x00-0x1F.
  append(Elf32_Phdr{PT_LOAD, static_cast<Elf32_Off>(file.size() + sizeof(Elf32_Phdr)), 0, 0,
                    sizeof vectors, sizeof vectors, PF_R | PF_X, 4});
  append(vectors);
  const auto symtab = static_cast<Elf32_Off>(file.size());
  // ELF reserves symbol 0 as an empty entry, so the real symbol has to be the second one.
  append(Elf32_Sym{});
  // Name offset 1 skips the leading NUL of the string table. The value carries the Thumb bit,
  // while the loaded symbol is expected at 0x20. Section index 1 marks the symbol as defined,
  // since 0 would mean undefined.
  append(Elf32_Sym{1, 0x21, 2, ELF32_ST_INFO(STB_GLOBAL, STT_FUNC), 0, 1});
  const auto strtab = static_cast<Elf32_Off>(file.size());
  const char names[] = {'\0', 'r', 'e', 's', 'e', 't', '\0'};  // the empty name, then "reset"
  append(names);
  // The names take 7 bytes, from 149 to 155, so the next free offset is the even 156. This byte
  // moves the section headers to 157.
  file.push_back(0);  // keeps the section headers at an odd offset
  eh.e_shoff = static_cast<Elf32_Off>(file.size());
  eh.e_shnum = 3;
  append(Elf32_Shdr{});
  // Link 2 is the index of the string table section below, and info 1 is the index of the first
  // symbol that is not local. Reordering the sections or symbols means changing these numbers too.
  append(
      Elf32_Shdr{0, SHT_SYMTAB, 0, 0, symtab, 2 * sizeof(Elf32_Sym), 2, 1, 4, sizeof(Elf32_Sym)});
  append(Elf32_Shdr{0, SHT_STRTAB, 0, 0, strtab, sizeof names, 0, 0, 1, 0});
  // The header goes in last because e_phoff and e_shoff were not known until the parts before them
  // had been laid down. It covers bytes 0-51 and leaves the padding byte alone.
  std::memcpy(file.data(), &eh, sizeof eh);
  return file;
}

TEST(ImageTest, TheElfIsProgrammedAsTheChecksummedBinOfTheBuild) {
  const Image elf = Image::load(VELMO_FIRMWARE_ELF);
  const Image bin = Image::load(VELMO_FIRMWARE_BIN);
  EXPECT_EQ(elf.vector_checksum(), 0u) << "word 7 written as the flash tool does";
  EXPECT_EQ(bin.vector_checksum(), 0u);
  EXPECT_EQ(elf.flash(), bin.flash());
  EXPECT_EQ(elf.word(0), 0x10002000u);
}

// libelf hands out its headers where they stand in the file; at an odd offset they are read
// without assuming their alignment.
TEST(ImageTest, HeadersAtOddOffsetsAreRead) {
  const std::vector<std::uint8_t> file = elf_at_odd_offsets();
  Elf32_Off phoff = 0;
  std::memcpy(&phoff, file.data() + offsetof(Elf32_Ehdr, e_phoff), sizeof phoff);
  // Guards the test itself: if the builder ever put the program headers at an even offset, the
  // checks below would pass without trying the odd case.
  ASSERT_EQ(phoff % 2, 1u);
  const Image image = Image::parse(file, "odd.elf");
  EXPECT_EQ(image.word(0), 0x10002000u);
  EXPECT_EQ(image.word(6), 0x21u);
  EXPECT_EQ(image.vector_checksum(), 0u) << "word 7 written as the flash tool does";
  // Word 8 is at byte 0x20, the first one after the 32-byte segment. The symbol `reset` points
  // there although the file holds no code for it.
  EXPECT_EQ(image.word(8), 0xFFFFFFFFu) << "past the segment the flash stays erased";
  const Symbol& reset = image.symbols().at("reset");
  EXPECT_EQ(reset.address, 0x20u);
  EXPECT_TRUE(reset.function);
}

TEST(ImageTest, SymbolsAreFoundByTheirCppNames) {
  const Image elf = Image::load(VELMO_FIRMWARE_ELF);
  const SymbolTable& symbols = elf.symbols();
  const Symbol& entry = symbols.at("entry");
  EXPECT_EQ(entry.name, "_Z5entryv");
  EXPECT_TRUE(entry.function);
  // Symbol addresses are kept without the Thumb bit, but the vector table holds it, so it is put
  // back before comparing.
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
  // The table is filled by hand, so the outcome does not depend on the firmware build. The two
  // `inited` symbols share both linkage and demangled names and differ in module and address,
  // which leaves the module prefix to separate them.
  SymbolTable symbols;
  symbols.add({"_ZN12_GLOBAL__N_16initedE", "(anonymous namespace)::inited", "systick", 0x10000010,
               1, false});
  symbols.add({"_ZN12_GLOBAL__N_16initedE", "(anonymous namespace)::inited", "event", 0x10000020, 1,
               false});
  symbols.add({"_ZN12_GLOBAL__N_15countE.lto_priv.0",
               "(anonymous namespace)::count [clone .lto_priv.0]", "", 0x10000030, 4, false});
  EXPECT_EQ(symbols.at("systick:inited").address, 0x10000010u);
  EXPECT_EQ(symbols.at("event:inited").address, 0x10000020u);
  // A plain EXPECT_THROW would not show the message, which must list both module prefixes so the
  // user can see which qualified names to try.
  try {
    (void)symbols.find("inited");
    ADD_FAILURE() << "an ambiguous name was resolved";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("systick:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("event:"), std::string::npos) << e.what();
  }
  EXPECT_EQ(symbols.at("count").address, 0x10000030u) << "the clone suffix is not part of the name";
  // `count` takes 4 bytes, 0x10000030-0x10000033, so an address 2 bytes inside it still finds it.
  // The demangled name keeps the clone suffix even though lookup by name ignores it.
  EXPECT_EQ(symbols.containing(0x10000032)->demangled,
            "(anonymous namespace)::count [clone .lto_priv.0]");
}

TEST(ImageTest, FilesThatAreNoImagesAreRefusedWithTheirKind) {
  // The inner handler checks the error and throws it again, so the outer macro still fails the
  // test when load() throws nothing.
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
  // `why` is a fragment that the error text must contain. big.bin is one 4-byte word larger than
  // the flash, and bad.elf has the ELF magic but stops after 8 bytes, well short of the 52-byte
  // header.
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

// The odd-offsets ELF with one change made to its bytes.
struct ElfFault {
  const char* name;
  // The change may resize the file as well as overwrite bytes, so it gets the vector itself. The
  // table's lambdas capture nothing, which lets them convert to this plain function pointer.
  void (*change)(std::vector<std::uint8_t>&);
  const char* why;
};

// Overwrites in place without growing the file, so `at` plus the value's size must lie within it.
// The value is stored in the host's byte order, which matches the little-endian ELF on a
// little-endian host.
void put16(std::vector<std::uint8_t>& file, std::size_t at, std::uint16_t value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}
void put32(std::vector<std::uint8_t>& file, std::size_t at, std::uint32_t value) {
  std::memcpy(file.data() + at, &value, sizeof value);
}

// The ELF header starts at byte 0 of the file, so these field offsets serve directly as file
// offsets.
constexpr std::size_t kPhoff = offsetof(Elf32_Ehdr, e_phoff);
constexpr std::size_t kPhentsize = offsetof(Elf32_Ehdr, e_phentsize);
constexpr std::size_t kPhnum = offsetof(Elf32_Ehdr, e_phnum);

// Offset 0xFFFFFFF0 plus a 32-byte header would wrap to 0x10 in 32-bit arithmetic, so a bounds
// check that wraps would miss it. Cutting at 52 keeps the ELF header but none of the program
// header at 53; cutting at 60 keeps 7 of its 32 bytes.
const ElfFault kElfFaults[] = {
    {"PhoffPastTheEnd", [](auto& f) { put32(f, kPhoff, 0xFFFFFFF0); }, "reach past the end"},
    {"CutAfterTheHeader", [](auto& f) { f.resize(52); }, "reach past the end"},
    {"CutInTheProgramHeader", [](auto& f) { f.resize(60); }, "reach past the end"},
    {"PhnumAllOnes", [](auto& f) { put16(f, kPhnum, 0xFFFF); }, "65535 program headers"},
    {"PhentsizeOne", [](auto& f) { put16(f, kPhentsize, 1); }, "1 bytes each (e_phentsize)"},
    {"NoProgramHeaders", [](auto& f) { put16(f, kPhnum, 0); }, "no program headers"},
    // The one segment twice, its copy at the end of the file: both load at 0.
    {"SegmentsOverlap",
     [](auto& f) {
       // Copied out first because a vector cannot insert a range of its own elements. The 53 is
       // where elf_at_odd_offsets() puts the program header, so the two must change together.
       const std::vector<std::uint8_t> phdr(f.begin() + 53, f.begin() + 53 + sizeof(Elf32_Phdr));
       // Must come before the inserts: the old end of the file is where the new two-entry table
       // begins.
       put32(f, kPhoff, static_cast<std::uint32_t>(f.size()));
       put16(f, kPhnum, 2);
       f.insert(f.end(), phdr.begin(), phdr.end());
       f.insert(f.end(), phdr.begin(), phdr.end());
       // Moves the second copy's physical address to 0x10 and leaves its virtual address at 0. The
       // copies then claim 0x00-0x1F and 0x10-0x2F, so the expected message depends on placement
       // by physical address.
       put32(f, f.size() - sizeof(Elf32_Phdr) + offsetof(Elf32_Phdr, p_paddr), 0x10);
     },
     "the segments at 0x0-0x1F and 0x10-0x2F overlap in flash"},
};

TEST(ImageTest, DamagedElfHeadersAreNamedForWhatIsWrong) {
  // Shows that the undamaged file loads, so a refusal in the loop comes from the one change made.
  ASSERT_NO_THROW(Image::load(temp_file("odd.elf", elf_at_odd_offsets())));
  for (const ElfFault& fault : kElfFaults) {
    std::vector<std::uint8_t> file = elf_at_odd_offsets();
    fault.change(file);
    const auto path = temp_file(std::string(fault.name) + ".elf", file);
    try {
      Image::load(path);
      ADD_FAILURE() << fault.name << " was accepted";
    } catch (const ImageError& e) {
      EXPECT_NE(std::string(e.what()).find(fault.why), std::string::npos)
          << fault.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
}

std::filesystem::path temp_text(const std::string& name, const std::string& text) {
  return temp_file(name, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Reads up to the end of the stream; a file that cannot be opened gives an empty string, not an
// error.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ImageTest, TheHexOfTheBuildProgramsTheSameFlashWithTheElfsSymbols) {
  std::string hex_path = VELMO_FIRMWARE_BIN;
  // Swaps the last four characters, so the build's path has to end in ".bin" for the .hex beside
  // it to be found.
  hex_path.replace(hex_path.size() - 4, 4, ".hex");
  const Image hex = Image::load(hex_path);
  EXPECT_EQ(hex.flash(), Image::load(VELMO_FIRMWARE_ELF).flash());
  EXPECT_EQ(hex.vector_checksum(), 0u);
  // Beside the build's .elf, the .hex and the .bin take their symbols from it.
  EXPECT_TRUE(hex.symbols().find("font_8x16").has_value());
  EXPECT_EQ(hex.symbols_origin(), VELMO_FIRMWARE_ELF);
  // A copy on its own has none, and says why.
  const auto alone = temp_text("alone.hex", read_text(hex_path));
  const Image lone = Image::load(alone);
  EXPECT_EQ(lone.flash(), hex.flash());
  EXPECT_TRUE(lone.symbols().empty());
  // The reason names alone.elf, the neighbour with the same stem, so the user learns which file
  // would have supplied the symbols.
  EXPECT_NE(lone.no_symbols_reason().find("alone.elf"), std::string::npos)
      << lone.no_symbols_reason();
}

TEST(ImageTest, HexRecordsAreReadWithTheirAddressesAndChecked) {
  // Extended linear address 0 then 16 bytes at 0x0010; segment address 0x0010 (base 0x100) then
  // 2 bytes at 0x100 + 0x20; a start address record; the end.
  const std::string good =
      ":020000040000FA\n"
      ":10001000000102030405060708090A0B0C0D0E0F68\n"
      ":020000020010EC\n"
      ":02002000ABCD66\r\n"
      ":0400000500000201F4\n"
      ":00000001FF\n";
  // A record's checksum makes all its bytes add up to 0 modulo 256. For the ABCD record,
  // 02+00+20+00+AB+CD is 0x19A, whose low byte 0x9A needs 0x66. These images have no vector table,
  // and a .hex is accepted without one.
  const Image image = Image::load(temp_text("good.hex", good));
  for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(image.flash()[0x10 + i], i);
  EXPECT_EQ(image.flash()[0x120], 0xAB);
  EXPECT_EQ(image.flash()[0x121], 0xCD);
  EXPECT_EQ(image.flash()[0x0F], 0xFF) << "what no record fills stays erased";
  // The same bytes given twice are one image still.
  const Image twice =
      Image::load(temp_text("twice.hex", ":02002000ABCD66\n:02002000ABCD66\n:00000001FF\n"));
  EXPECT_EQ(twice.flash()[0x21], 0xCD);

  // The address, type and overlap cases carry correct checksums, so the checksum cannot be what
  // refuses them. "last byte past" starts on the final flash byte 0x7FFF and spills into 0x8000.
  // In "overlap" the records share 0x21 but give it 0xCD and 0x12, unlike the identical records
  // accepted above.
  const struct {
    const char* name;
    std::string text;
    const char* why;
  } bad[] = {
      {"checksum", ":02002000ABCD67\n:00000001FF\n", "line 1: checksum 0x67 is wrong"},
      {"no end", ":02002000ABCD66\n", "no end-of-file record"},
      {"past flash", ":020000040001F9\n:02000000ABCD86\n:00000001FF\n", "outside the 32 KB flash"},
      {"in SRAM", ":020000041000EA\n:02000000ABCD86\n:00000001FF\n", "0x10000000 lie outside"},
      {"last byte past", ":027FFF00ABCD08\n:00000001FF\n", "2 bytes at 0x00007FFF lie outside"},
      {"length", ":03002000ABCD66\n:00000001FF\n", "byte count"},
      {"not hex", ":02002000ABCG66\n:00000001FF\n", "not hex"},
      {"type", ":00000007F9\n:00000001FF\n", "record type 0x07"},
      {"after end", ":00000001FF\n:02002000ABCD66\n", "line 2: text after the end-of-file"},
      {"overlap", ":02002000ABCD66\n:02002100123497\n:00000001FF\n",
       "line 2: 2 bytes at 0x00000021 overlap the 2 bytes at 0x00000020 of line 1"},
  };
  for (const auto& c : bad) {
    try {
      Image::load(temp_text(std::string(c.name) + ".hex", c.text));
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const ImageError& e) {
      EXPECT_EQ(e.kind(), ImageError::Kind::Invalid) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(ImageTest, FilesOfOtherKindsAreNotImagesAndSaySo) {
  std::string map_path = VELMO_FIRMWARE_BIN;
  map_path.replace(map_path.size() - 4, 4, ".map");
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Padded well beyond the 16 bytes refused as too short, so the content decides. The first four
  // bytes read as the little-endian word 0x474E5089, which is no SRAM address.
  png.resize(200, 0);
  // notes.txt holds 40001 bytes, more than the 32768 of the flash, yet must be refused as text and
  // not for its size. boot.bin shows that the content counts and not the extension.
  const struct {
    std::filesystem::path path;
    const char* why;
  } cases[] = {
      {map_path, "is a linker map"},
      {temp_text("notes.txt", std::string(40000, 'x') + "\n"), "is a text file"},
      {temp_text("boot.bin", "$date today $end\n$timescale 1ns $end\n$enddefinitions $end\n"),
       "is a Value Change Dump"},
      {temp_file("picture.bin", png), "no stack pointer in SRAM"},
  };
  for (const auto& c : cases) {
    try {
      Image::load(c.path);
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const ImageError& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with("not an image: ")) << what;
      EXPECT_NE(what.find(c.why), std::string::npos) << what;
      EXPECT_EQ(what.find("32 KB"), std::string::npos)
          << "not measured against the flash: " << what;
    }
  }
}

TEST(ImageTest, AnUnreadableFileSaysWhy) {
  // The .elf ending makes the folder look like an image by name, so the refusal has to come from
  // what the path really is.
  const auto folder = test::current_test_dir() / "folder.elf";
  std::filesystem::create_directory(folder);
  // /proc/self/mem can be opened, but reading from offset 0 fails because nothing is mapped at
  // address 0. It therefore tests an error during the read, whereas the other paths are refused
  // for being missing or of the wrong type. These paths need Linux.
  const struct {
    std::filesystem::path path;
    const char* why;
  } cases[] = {
      {test::current_test_dir() / "missing.elf", "no such file"},
      {folder, "is a directory"},
      {"/dev/null", "not a regular file"},
      // A file the kernel will not read: the name and the reason, not the stream's words.
      {"/proc/self/mem", "cannot read /proc/self/mem: input/output error"},
  };
  for (const auto& c : cases) {
    try {
      Image::load(c.path);
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const ImageError& e) {
      EXPECT_EQ(e.kind(), ImageError::Kind::Unreadable) << c.path;
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace velmo::sim
