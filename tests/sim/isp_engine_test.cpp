// The boot ROM's serial ISP, fed bytes and read back without a terminal: the handshake, the
// return codes of malformed and refused commands, W/C/M/R with their UU lines and checksums, the
// ROM's own SRAM, code read protection, and a flashed image booting (or refused) afterwards.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "isp-host.h"
#include "isp/isp-engine.h"
#include "isp/isp-session.h"
#include "simulator/simulator.h"
#include "views/screen-text.h"

namespace velmo::sim {
namespace {

using isp::IspEngine;
using test::IspHost;

// Flash as a whole-chip erase leaves it. Programming only clears bits, so a C onto this state
// stores its data unchanged. The eight vector words, all 0xFFFFFFFF, do not sum to 0, so the image
// counts as having no valid user code, and the word at 0x2FC matches no protection pattern.
std::vector<std::uint8_t> erased() {
  return std::vector<std::uint8_t>(IspEngine::kFlashSize, 0xFF);
}

// Little-endian, as the Cortex-M3 reads it: 0x12345678 is stored as 78 56 34 12. The four bytes
// from `address` must lie inside `flash`; nothing here grows it.
void put_word(std::vector<std::uint8_t>& flash, std::uint32_t address, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) flash[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of put_word. The top byte is widened before its shift because a uint8_t promotes to
// a signed int, and a byte of 0x80 or more shifted by 24 would not fit in one.
std::uint32_t get_word(std::span<const std::uint8_t> bytes, std::uint32_t address) {
  return bytes[address] | bytes[address + 1] << 8 | bytes[address + 2] << 16 |
         static_cast<std::uint32_t>(bytes[address + 3]) << 24;
}

// Binary mode and stream-buffer iterators keep every byte, white space and line ends included. A
// file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// std::mt19937 yields the same sequence for a seed on every standard library, so a failing run can
// be repeated. Only the low 8 bits of each draw are kept.
std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A UU line is a count character (32 + bytes) and four characters for every three bytes, six bits
// each. "Cat" is 43 61 74 in hex, which splits into 16, 54, 5, 52; adding 32 gives '0', 'V', '%',
// 'T', after '#' for a count of 3.
TEST(UuCodecTest, LinesRoundTripAndMalformedOnesAreRefused) {
  const std::vector<std::uint8_t> zeros(3, 0);
  EXPECT_EQ(isp::uu_encode_line(zeros), "#````");  // 0 goes as '`', never as a space
  const std::vector<std::uint8_t> cat = {'C', 'a', 't'};
  EXPECT_EQ(isp::uu_encode_line(cat), "#0V%T");
  // 45 bytes is the longest line. Going through every length covers the ones that are not a
  // multiple of three, where the last group is padded and the decoder must drop the padding by the
  // count.
  for (std::size_t n = 1; n <= 45; ++n) {
    const std::vector<std::uint8_t> bytes = random_bytes(n, static_cast<unsigned>(n));
    EXPECT_EQ(isp::uu_decode_line(isp::uu_encode_line(bytes)), bytes) << n << " bytes";
  }
  EXPECT_EQ(isp::uu_decode_line("#    "), zeros) << "spaces read as zeros too";
  // In order: no count at all, one character short, one too many, a count of 46, and two
  // characters above '`', the end of the alphabet (0x7F and a lower-case v).
  for (const char* bad : {"", "#0V%", "#0V%TT", "N````", "#0V%\x7f", "#0v%T"}) {
    EXPECT_FALSE(isp::uu_decode_line(bad)) << bad;
  }
}

TEST(IspEngineTest, SynchronisesAsLpc21ispExpects) {
  IspEngine engine(erased());
  IspHost host(engine);
  EXPECT_EQ(host.send("\0"), "");  // nothing before the autobaud character
  // The autobaud character is answered at once and is not echoed; the steps after it are whole
  // lines and come back with their echo.
  EXPECT_EQ(host.send("?"), "Synchronized\r\n");
  // A line other than "Synchronized" sends the ROM back to waiting for '?'.
  EXPECT_EQ(host.send("Synchronised\r\n"), "Synchronised\r\n");
  EXPECT_EQ(host.send("?"), "Synchronized\r\n");
  EXPECT_EQ(host.send("Synchronized\r\n"), "Synchronized\r\nOK\r\n");
  EXPECT_EQ(host.send("12000\r\n"), "12000\r\nOK\r\n");
  EXPECT_TRUE(engine.synchronized());
  // Commands before the handshake ends are not commands.
  IspEngine early(erased());
  // Without a '?' first the line gets neither an echo nor a return code.
  EXPECT_EQ(IspHost(early).send("J\r\n"), "");
}

// Uses send() and not command(), which would strip the echo this test is about. The part number is
// printed in decimal: 1023410219 is 0x3D00002B, the LPC1343's.
TEST(IspEngineTest, IdentifiesTheLpc1343AndSwitchesEchoOff) {
  IspEngine engine(erased());
  IspHost host(engine);
  host.synchronize();
  EXPECT_EQ(host.send("J\r\n"), "J\r\n0\r\n1023410219\r\n");
  EXPECT_EQ(host.send("K\r\n"), "K\r\n0\r\n2\r\n5\r\n");
  EXPECT_EQ(host.send("U 23130\r\n"), "U 23130\r\n0\r\n");
  EXPECT_EQ(host.send("A 0\r\n"), "A 0\r\n0\r\n");  // the command itself still came with echo
  // Echo is off from here on, so only the return code and the value come back. The line ends in a
  // bare LF, which is accepted like CR LF.
  EXPECT_EQ(host.send("J\n"), "0\r\n1023410219\r\n");
  EXPECT_EQ(host.send("\r\n\r\n"), "");  // empty lines are ignored
  // Switching echo on shows from the next line only, just as switching it off did: this answer has
  // no echo yet.
  EXPECT_EQ(host.send("A 1\r"), "0\r\n");
  EXPECT_EQ(host.send("J\r"), "J\r\n0\r\n1023410219\r\n");  // a CR alone ends a line too
}

// One row of the table: a command line and the complete answer to it, all lines included but
// without the echo, which IspHost::command takes off. `unlocked` decides whether U 23130 is sent
// first. The strings may be empty but not null.
struct CodeCase {
  const char* name;
  bool unlocked;
  const char* prepare;  // a P command sent first, or ""
  const char* line;
  const char* answer;
};

class IspReturnCodeTest : public ::testing::TestWithParam<CodeCase> {};

// Each row gets its own engine on erased flash, so no prepared sector or unlock carries over. The
// rows sit on the edges of the ranges: a W of 8 bytes at 268443644 (0x10001FFC) would end 4 bytes
// past the 8 KB of SRAM and gives 14, and a C of 512 bytes to 3840 runs into sector 1, which was
// not prepared, and gives 9.
TEST_P(IspReturnCodeTest, AnswersTheProtocolsCode) {
  const CodeCase& c = GetParam();
  IspEngine engine(erased());
  IspHost host(engine);
  host.synchronize();
  if (c.unlocked) host.unlock();
  // An empty string means no preparation. When there is one it must succeed, or the code checked
  // below would have another cause.
  if (*c.prepare) {
    ASSERT_EQ(host.command(c.prepare), "0\r\n");
  }
  EXPECT_EQ(host.command(c.line), c.answer) << c.line;
  // An accepted W waits for data lines and would take the J below for one of them. In the rows
  // where no transfer is open, the ESC must not become part of the next line either.
  host.send("\x1b");  // ends a W or R that was accepted
  // Whatever it was, the ROM still answers.
  EXPECT_EQ(host.command("J"), "0\r\n1023410219\r\n");
}

// Addresses in decimal: 268435456 = 0x10000000 (SRAM), 268436224 = 0x10000300.
const CodeCase kCodeCases[] = {
    {"UnknownLetter", false, "", "X 1 2", "1\r\n"},
    {"LongName", false, "", "JJ", "1\r\n"},
    {"LowerCase", false, "", "j", "1\r\n"},
    {"WrongUnlockCode", false, "", "U 12345", "16\r\n"},
    {"UnlockWithoutCode", false, "", "U", "12\r\n"},
    {"UnlockWithText", false, "", "U abc", "12\r\n"},
    {"ExtraParameter", false, "", "J 1", "12\r\n"},
    {"NegativeNumber", false, "", "U -23130", "12\r\n"},
    {"HexNumber", false, "", "R 0x0 4", "12\r\n"},
    {"NumberTooLarge", false, "", "R 4294967296 4", "12\r\n"},
    {"EchoTwo", false, "", "A 2", "12\r\n"},
    {"BadBaudRate", false, "", "B 1200 1", "17\r\n"},
    {"BadStopBit", false, "", "B 9600 3", "18\r\n"},
    {"BaudRateAccepted", false, "", "B 115200 1", "0\r\n"},
    {"PrepareBackwards", false, "", "P 3 1", "7\r\n"},
    {"PreparePastTheLastSector", false, "", "P 0 8", "7\r\n"},
    {"EraseLocked", false, "P 0 0", "E 0 0", "15\r\n"},
    {"CopyLocked", false, "P 0 0", "C 0 268436224 256", "15\r\n"},
    {"GoLocked", false, "", "G 0 T", "15\r\n"},
    {"WriteUnaligned", false, "", "W 268436225 4", "13\r\n"},
    {"WriteOddCount", false, "", "W 268436224 5", "6\r\n"},
    {"WriteNothing", false, "", "W 268436224 0", "6\r\n"},
    {"WriteToFlash", false, "", "W 0 4", "14\r\n"},
    {"WritePastRamEnd", false, "", "W 268443644 8", "14\r\n"},
    {"WriteWrapsAround", false, "", "W 4294967292 8", "14\r\n"},
    {"WriteIntoRomVariables", false, "", "W 268435836 4", "14\r\n"},
    {"WriteOverRomVariablesEnd", false, "", "W 268435448 700", "14\r\n"},
    {"WriteIntoRomStack", false, "", "W 268443360 4", "14\r\n"},
    {"WriteBelowRomVariables", false, "", "W 268435456 380", "0\r\n"},
    {"ReadUnaligned", false, "", "R 2 4", "13\r\n"},
    {"ReadOddCount", false, "", "R 0 3", "6\r\n"},
    {"ReadPastFlash", false, "", "R 32764 8", "14\r\n"},
    {"ReadPeripherals", false, "", "R 1073741824 4", "14\r\n"},
    {"CompareOddCount", false, "", "M 0 268435456 3", "6\r\n"},
    {"CompareUnaligned", false, "", "M 1 268435456 4", "13\r\n"},
    {"CompareUnmapped", false, "", "M 0 536870912 4", "14\r\n"},
    {"CompareDiffers", false, "", "M 4096 268435456 8", "10\r\n0\r\n"},
    {"BlankCheckBadSector", false, "", "I 0 8", "7\r\n"},
    {"BlankSector", false, "", "I 1 7", "0\r\n"},
    {"SectorZeroNeverBlank", false, "", "I 0 0", "8\r\n0\r\n0\r\n"},
    {"CopyToUnalignedFlash", true, "P 0 0", "C 16 268436224 256", "3\r\n"},
    {"CopyFromUnalignedRam", true, "P 0 0", "C 0 268436226 256", "2\r\n"},
    {"CopyOddSize", true, "P 0 0", "C 0 268436224 100", "6\r\n"},
    {"CopyPastFlashEnd", true, "P 7 7", "C 32512 268436224 512", "5\r\n"},
    {"CopyFromPastRamEnd", true, "P 0 0", "C 0 268443648 512", "4\r\n"},
    {"CopyFromFlash", true, "P 1 1", "C 4096 0 256", "4\r\n"},
    {"CopyUnprepared", true, "", "C 0 268436224 256", "9\r\n"},
    {"CopyWholeSector", true, "P 0 0", "C 0 268436224 4096", "0\r\n"},
    {"CopyAcrossSectors", true, "P 0 0", "C 3840 268436224 512", "9\r\n"},
    {"EraseUnprepared", true, "P 1 1", "E 0 1", "9\r\n"},
    {"ErasePastTheLastSector", true, "", "E 7 8", "7\r\n"},
    {"GoUnaligned", true, "", "G 2 T", "13\r\n"},
    {"GoArm", true, "", "G 0 A", "12\r\n"},
    {"GoWithoutMode", true, "", "G 0", "12\r\n"},
    {"GoOutsideTheMap", true, "", "G 32768 T", "14\r\n"},
};

// The row's name becomes the end of the test's name, so a failure names its row. GoogleTest
// requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, IspReturnCodeTest, ::testing::ValuesIn(kCodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One block goes the whole way: UU lines into SRAM, C into flash, M against the source, and R back
// out, so a mistake in any step shows as a difference from `data`.
TEST(IspEngineTest, WriteCopyCompareAndReadBack) {
  IspEngine engine(erased());
  IspHost host(engine);
  host.synchronize();
  host.unlock();
  const std::vector<std::uint8_t> data = random_bytes(4096, 1);
  // 92 lines: four groups of 20 and one of 11, each answered OK after its checksum.
  const std::string answers = host.write_ram(268436224, data);
  // The leading 0 accepts the W itself; after it comes one OK for each checksum. Data lines are
  // not answered.
  EXPECT_EQ(answers, "0\r\nOK\r\nOK\r\nOK\r\nOK\r\nOK\r\n");
  // ram() is indexed from the start of SRAM at 0x10000000, so 268436224 is found at 0x300.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), engine.ram().begin() + 0x300));
  EXPECT_EQ(host.command("P 2 2"), "0\r\n");
  // Address 8192 is the start of sector 2 (2 × 4096), the one just prepared. The copy matches the
  // source exactly only because that sector was still erased.
  EXPECT_EQ(host.command("C 8192 268436224 4096"), "0\r\n");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), engine.flash().begin() + 8192));
  EXPECT_EQ(host.command("M 8192 268436224 4096"), "0\r\n");
  // A second copy without a new prepare is refused: the copy unprepared the sector.
  EXPECT_EQ(host.command("C 8192 268436224 256"), "9\r\n");
  // Code 8 is followed by the first address that is not blank and the word found there, in
  // decimal. The address counts from the start of flash, not of the sector.
  EXPECT_EQ(host.command("I 2 2"), "8\r\n8192\r\n" + std::to_string(get_word(data, 0)) + "\r\n");

  // R: the same bytes back in UU lines, a checksum after 20 lines and after the last.
  std::string reply = host.command("R 8192 1000");
  ASSERT_EQ(reply.substr(0, 3), "0\r\n");
  std::vector<std::uint8_t> back;
  // Checks one group of an R and appends its bytes to `back`. The text is split at CR LF; the last
  // line is the checksum and the ones before it are data. The return value counts the data lines
  // only, so a full group of 21 lines gives 20. The text must hold at least the checksum line.
  auto take_group = [&](const std::string& text) {
    std::size_t begin = 0;
    std::vector<std::string> lines;
    while (begin < text.size()) {
      const std::size_t end = text.find("\r\n", begin);
      lines.push_back(text.substr(begin, end - begin));
      begin = end + 2;
    }
    std::uint32_t sum = 0;
    // Stops before the last line, the checksum. The bound is written as i + 1 because size() - 1
    // would wrap round if there were no lines.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const auto bytes = isp::uu_decode_line(lines[i]);
      EXPECT_TRUE(bytes) << lines[i];
      // EXPECT_TRUE only records the failure, so a line that does not decode has to be skipped
      // before it is dereferenced.
      if (!bytes) continue;
      for (auto b : *bytes) sum += b;
      back.insert(back.end(), bytes->begin(), bytes->end());
    }
    // The checksum is the plain sum of the decoded bytes, not of the characters sent, written in
    // decimal.
    EXPECT_EQ(lines.back(), std::to_string(sum));
    return lines.size() - 1;
  };
  const std::string first = reply.substr(3);
  EXPECT_EQ(take_group(first), 20u);
  // The group is about to be sent once more; without this its 900 bytes would be in `back` twice
  // and the comparisons at the end would fail.
  back.clear();
  EXPECT_EQ(host.send("RESEND\r\n"), first);  // the same group again, not echoed
  EXPECT_EQ(take_group(first), 20u);
  // OK releases the next group. After 20 lines of 45 bytes, 100 of the 1000 are left: lines of 45,
  // 45 and 10.
  EXPECT_EQ(take_group(host.send("OK\r\n")), 3u);  // 1000 = 22 × 45 + 10
  // The OK for the last group ends the R without an answer, and the engine takes commands again.
  EXPECT_EQ(host.send("OK\r\n"), "");
  // std::equal compares only as many bytes as `back` holds, so a short read would pass here; the
  // size is checked separately.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  EXPECT_EQ(back.size(), 1000u);
  EXPECT_EQ(host.command("J"), "0\r\n1023410219\r\n");
}

// Errors in a data line are not reported when it arrives but at the checksum, and each RESEND
// starts the group over from its first line. That is why every attempt below sends the line again
// before the sum.
TEST(IspEngineTest, WrongChecksumOrBrokenLineIsResentAndOnlyARightGroupIsKept) {
  IspEngine engine(erased());
  IspHost host(engine);
  host.synchronize();
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::string line = isp::uu_encode_line(data);
  ASSERT_EQ(host.command("W 268436224 8"), "0\r\n");
  EXPECT_EQ(host.command(line), "");
  EXPECT_EQ(host.command("37"), "RESEND\r\n");  // the sum is 36
  // The group is held back until its checksum is right, so SRAM still has its initial zero here.
  EXPECT_EQ(engine.ram()[0x300], 0);
  std::string broken = line;
  broken[3] = '~';  // outside the UU alphabet
  EXPECT_EQ(host.command(broken), "");
  EXPECT_EQ(host.command("36"), "RESEND\r\n");
  // The count still promises 8 bytes, which take 12 characters, but only 4 follow it.
  EXPECT_EQ(host.command(line.substr(0, 5)), "");  // cut short
  EXPECT_EQ(host.command("36"), "RESEND\r\n");
  EXPECT_EQ(host.command(line), "");
  // A checksum that is not a number is treated like a wrong one: the group is asked for again and
  // the W stays open.
  EXPECT_EQ(host.command("thirty-six"), "RESEND\r\n");
  EXPECT_EQ(host.command(line), "");
  EXPECT_EQ(host.command("36"), "OK\r\n");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), engine.ram().begin() + 0x300));
  // ESC ends a W under way.
  ASSERT_EQ(host.command("W 268436224 8"), "0\r\n");
  EXPECT_EQ(host.send("\x1b"), "");
  EXPECT_EQ(host.command("J"), "0\r\n1023410219\r\n");
}

TEST(IspEngineTest, FlashOnlyClearsBitsAndEraseSetsThem) {
  std::vector<std::uint8_t> flash = erased();
  // Programming ANDs new data into the old: 00001111 with 11110011 leaves 00000011. The
  // neighbouring byte was 0xFF and takes 0xF3 as it is.
  flash[4096] = 0x0F;
  IspEngine engine(flash);
  IspHost host(engine);
  host.synchronize();
  host.unlock();
  const std::vector<std::uint8_t> data(256, 0xF3);
  ASSERT_EQ(host.write_ram(268436224, data), "0\r\nOK\r\n");
  ASSERT_EQ(host.command("P 1 1"), "0\r\n");
  ASSERT_EQ(host.command("C 4096 268436224 256"), "0\r\n");
  EXPECT_EQ(engine.flash()[4096], 0x03);  // 0x0F programmed with 0xF3
  EXPECT_EQ(engine.flash()[4097], 0xF3);
  // The copy used up the preparation, so the erase needs its own P.
  ASSERT_EQ(host.command("P 1 1"), "0\r\n");
  ASSERT_EQ(host.command("E 1 1"), "0\r\n");
  EXPECT_EQ(engine.flash()[4096], 0xFF);
  EXPECT_EQ(host.command("I 1 1"), "0\r\n");
}

TEST(IspEngineTest, SurvivesAnyByteStream) {
  // Protocol fragments and noise in random order: every phase is reached, nothing breaks, and
  // what goes out stays bounded by what came in.
  const char* pieces[] = {"?",
                          "Synchronized\r\n",
                          "12000\r\n",
                          "U 23130\r\n",
                          "W 268436224 180\r\n",
                          "R 0 4096\r\n",
                          "P 0 7\r\n",
                          "E 0 7\r\n",
                          "C 0 268436224 4096\r\n",
                          "M 0 268436224 4096\r\n",
                          "OK\r\n",
                          "RESEND\r\n",
                          "M`9\r\n",
                          "\x1b",
                          "\r",
                          "\n",
                          "A 0\r\n",
                          "A 1\r\n",
                          "1234\r\n",
                          "I 0 7\r\n"};
  // A fixed seed makes the 20000 chunks the same on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  IspEngine engine(erased());
  std::size_t in = 0, out = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string chunk;
    // About one chunk in four is noise of 1 to 80 bytes; the others are whole protocol pieces,
    // without which the handshake and the transfers would hardly be reached.
    if (rng() % 4 == 0) {
      chunk.assign(1 + rng() % 80, '\0');
      for (char& c : chunk) c = static_cast<char>(rng());
    } else {
      chunk = pieces[rng() % std::size(pieces)];
    }
    engine.feed(chunk);
    in += chunk.size();
    out += engine.take_output().size();
    // An accepted G hands the chip to the user's code, so the session is over.
    if (engine.go_address()) break;
  }
  EXPECT_GT(in, 0u);
  // The bound holds for the run as a whole, not for each chunk: a 4-byte OK line can release 20 UU
  // lines of 63 characters with their CR LF, which is 1260.
  EXPECT_LT(out, 200 * in);
}

// ---- Code read protection ----

struct CrpCase {
  // Ends the test's name, so it must be unique in the table.
  const char* name;
  const char* prepare;
  const char* line;
  // The first answer line under no protection, NO_ISP, CRP1, CRP2, CRP3.
  const char* codes[5];
};

class IspProtectionTest : public ::testing::TestWithParam<CrpCase> {};

// Runs the row's command once under each level. `patterns`, `levels` and the row's `codes` are
// parallel arrays, so their order must stay the same. Pattern 0 matches none of the special words
// and stands for no protection.
TEST_P(IspProtectionTest, RefusesWhatTheLevelForbids) {
  const CrpCase& c = GetParam();
  const std::uint32_t patterns[5] = {0, kCrpPatternNoIsp, kCrpPattern1, kCrpPattern2, kCrpPattern3};
  const CrpLevel levels[5] = {CrpLevel::None, CrpLevel::NoIsp, CrpLevel::Crp1, CrpLevel::Crp2,
                              CrpLevel::Crp3};
  for (int level = 0; level < 5; ++level) {
    std::vector<std::uint8_t> flash = erased();
    // The word must be in place before the engine is built, because the engine is given its flash
    // then.
    put_word(flash, kCrpWordAddress, patterns[level]);
    IspEngine engine(flash);
    ASSERT_EQ(engine.crp_level(), levels[level]);
    IspHost host(engine);
    host.synchronize();
    // Unlocking first keeps E, C and G from being refused with 15 for the lock, which would hide
    // the protection's own code, 19.
    host.unlock();
    if (*c.prepare) {
      ASSERT_EQ(host.command(c.prepare), "0\r\n");
    }
    const std::string answer = host.command(c.line);
    // Only the first line is compared. An R that is allowed goes on with data and a checksum,
    // which are not the matter here.
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.codes[level])
        << c.line << " under " << describe(levels[level]);
  }
}

// NO_ISP refuses no command in this table; it acts on entry. CRP1 draws its line at SRAM offset
// 0x300 and at sector 0: a W to 268436064 (0x10000260) gives 19, one to 268436224 gives 0. Erasing
// all sectors stays allowed at every level, though erasing sector 0 alone does not, since a full
// erase takes the protection word with it.
const CrpCase kCrpCases[] = {
    {"WriteRam", "", "W 268436224 4", {"0", "0", "0", "19", "19"}},
    {"WriteRamBelow0x300", "", "W 268436064 4", {"0", "0", "19", "19", "19"}},
    {"Read", "", "R 4096 4", {"0", "0", "19", "19", "19"}},
    {"Compare", "", "M 4096 4096 4", {"0", "0", "19", "19", "19"}},
    {"BlankCheck", "", "I 1 1", {"0", "0", "19", "19", "19"}},
    {"CopyToSector1", "P 1 1", "C 4096 268436224 256", {"0", "0", "0", "19", "19"}},
    {"CopyToSector0", "P 0 0", "C 0 268436224 256", {"0", "0", "19", "19", "19"}},
    {"EraseSector1", "P 1 1", "E 1 1", {"0", "0", "0", "19", "19"}},
    {"EraseSector0", "P 0 0", "E 0 0", {"0", "0", "19", "19", "19"}},
    {"EraseEverything", "P 0 7", "E 0 7", {"0", "0", "0", "0", "0"}},
    {"Go", "", "G 0 T", {"0", "0", "19", "19", "19"}},
    {"PartId", "", "J", {"0", "0", "0", "0", "0"}},
    {"BootVersion", "", "K", {"0", "0", "0", "0", "0"}},
    {"Prepare", "", "P 0 7", {"0", "0", "0", "0", "0"}},
};

INSTANTIATE_TEST_SUITE_P(Levels, IspProtectionTest, ::testing::ValuesIn(kCrpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IspEngineTest, EntryFollowsTheProtectionAndTheUserCode) {
  const struct {
    std::uint32_t pattern;
    bool valid_code;
    bool entered;
  } cases[] = {
      {0, true, true},
      {kCrpPattern1, true, true},
      {kCrpPattern2, true, true},
      {kCrpPattern3, true, false},
      {kCrpPatternNoIsp, true, false},
      {kCrpPattern3, false, true},
      {kCrpPatternNoIsp, false, true},
  };
  for (const auto& c : cases) {
    // Filled with zeros and not with 0xFF: the first eight words then sum to 0, which makes the
    // user code valid. The protection word at 0x2FC lies outside that sum.
    std::vector<std::uint8_t> flash(IspEngine::kFlashSize, 0);
    put_word(flash, kCrpWordAddress, c.pattern);
    // Word 7 is the last of the eight; setting it to 1 makes the sum 1 and the code invalid. CRP3
    // and NO_ISP then no longer keep ISP out.
    if (!c.valid_code) put_word(flash, 0x1C, 1);
    EXPECT_EQ(isp::isp_entered(flash), c.entered)
        << describe(crp_level_of_word(c.pattern)) << (c.valid_code ? " valid" : " invalid");
  }
}

// ---- What the board does with what was flashed ----

class IspFlashedBootTest : public ::testing::Test {
 protected:
  // The image's .bin flashed through the ISP into a board whose flash was erased, then booted.
  BootResult flash_and_boot(std::vector<std::uint8_t> bin) {
    IspEngine engine(erased());
    IspHost host(engine);
    host.synchronize();
    host.unlock();
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and this
    // function has to return a BootResult.
    EXPECT_TRUE(host.flash(bin));
    EXPECT_EQ(host.command("G 0 T"), "0\r\n");
    EXPECT_EQ(engine.go_address(), 0u);
    // The engine worked on its own flash; the board sees the result only once it is installed, so
    // this has to come before boot().
    isp::install_flash(sim_, engine);
    return sim_.boot();
  }
  std::string screen() {
    const auto font = font_from_image(Image::load(VELMO_FIRMWARE_ELF));
    return read_screen(sim_.panel(), FontTable(*font)).cells();
  }

  static SimulatorOptions strict() {
    SimulatorOptions options;
    options.strict = true;
    return options;
  }
  // The board starts out erased, so whatever boots can only have come through the ISP.
  Simulator sim_{Image::from_bytes(erased(), "erased flash"), strict()};
};

TEST_F(IspFlashedBootTest, TheFlashedImageBoots) {
  const BootResult result = flash_and_boot(read_file(VELMO_FIRMWARE_BIN));
  EXPECT_EQ(result.cause, StopCause::Idle) << result.message;
  EXPECT_NE(screen().find("Reboot Count: 0"), std::string::npos) << screen();
}

TEST_F(IspFlashedBootTest, ACorruptedWord7IsWrittenAsItCameAndTheBoardDoesNotStart) {
  std::vector<std::uint8_t> bin = read_file(VELMO_FIRMWARE_BIN);
  // In a valid image the first eight words sum to 0; adding 1 to word 7 makes the sum 1, the value
  // the message below reports. The upload and the G are still accepted: validity is judged at the
  // boot.
  put_word(bin, 0x1C, get_word(bin, 0x1C) + 1);
  const BootResult result = flash_and_boot(bin);
  EXPECT_EQ(result.cause, StopCause::NotStarted);
  EXPECT_NE(result.message.find("sum to 0x00000001"), std::string::npos) << result.message;
  std::uint8_t word7[4];
  ASSERT_TRUE(sim_.read_memory(0x1C, word7));
  EXPECT_EQ(get_word(word7, 0), get_word(bin, 0x1C));  // the ROM did not mend it
}

}  // namespace
}  // namespace velmo::sim
