// velmo-sim from the outside: bad input ends with one line on stderr and status 2, a refused
// image with 3, a normal run with 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/shell-command.h"
#include "common/test-dir.h"
#include "thumb-program.h"

namespace {

// Runs the velmo-sim binary as a separate process and judges it by what a caller sees: exit
// status, stdout, stderr and the files it leaves. Each test builds an argument string, hands it to
// run(), and checks the Result that comes back. The arguments pass through a shell, so quoting
// inside them counts. Inputs and outputs live in the current test's directory, reached through
// temp_path(), apart from the built firmware images and a few system paths. Several tests run the
// program more than once, and there the files left by one run are the input of the next.
struct Result {
  int status;
  std::string out;
  std::string err;
};

const velmo::sim::test::TestDir& test_dir() { return velmo::sim::test::current_test_dir(); }

Result run(const std::string& args) {
  // One file name serves each call in a test. The shell's 2> truncates it when a command starts,
  // so err holds the latest run only, and it must be read before the next run() overwrites it.
  const std::string err_file = (test_dir() / "stderr").string();
  const velmo::sim::test::CommandResult ran =
      velmo::sim::test::run_shell(std::string(VELMO_SIM_CLI) + " " + args + " 2>" + err_file);
  Result r{ran.status, ran.out, {}};
  std::ifstream in(err_file);
  // Stream-buffer iterators copy each byte, newlines included, which the line counts and exact
  // comparisons on err depend on.
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Only builds the path. Nothing is created, so a test can also use it for a file that must be
// missing.
std::string temp_path(const std::string& name) { return (test_dir() / name).string(); }

void write_file(const std::string& path, std::size_t size, char fill) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before a
  // later run() reads them.
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

TEST(CliTest, BadInputGivesOneLineAndStatus2) {
  const std::string elf = VELMO_FIRMWARE_ELF;
  const std::string short_eeprom = temp_path("short.eeprom");
  // 100 bytes is less than the 256 the simulator writes for an EEPROM file, and the message has to
  // state the size it found.
  write_file(short_eeprom, 100, '\xFF');
  const std::string text = temp_path("text.bin");
  write_file(text, 10, 'x');
  // Each row pairs arguments with a word that ties the message to its cause. The seed
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, and 1e-300 is above zero but
  // still refused as a time.
  const struct {
    std::string args;
    std::string names;  // a word the message must contain
  } cases[] = {
      {"", "image"},
      {"/nonexistent/image.elf", "/nonexistent/image.elf"},
      {text, "too short"},
      {elf + " --eeprom " + short_eeprom, "100"},
      {elf + " --eeprom-fault sometimes", "sometimes"},
      {elf + " --boots 0", "boots"},
      {elf + " --boots many", "boots"},
      {elf + " --ms -5", "--ms"},
      {elf + " --ms 1e-300", "--ms"},
      {elf + " --seed -1", "--seed"},
      {elf + " --seed 18446744073709551616", "--seed"},
      {"/tmp", "not a regular file"},
      {elf + " --panel ascii", "--panel"},
      {elf + " --frobnicate", "frobnicate"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    // Exactly one newline: silence fails here, and so does a usage text printed after the message.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(CliTest, ARefusedImageGivesStatus3) {
  const std::string bad = temp_path("bad-checksum.bin");
  {
    std::ifstream in(VELMO_FIRMWARE_BIN, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Byte 28 starts the eighth vector word (28 / 4 = 7). The LPC boot ROM wants the first eight
    // words to sum to zero, so changing this one byte spoils the sum and leaves the rest of the
    // image intact.
    bytes[28] = static_cast<char>(bytes[28] + 1);
    std::ofstream(bad, std::ios::binary) << bytes;
  }
  const Result r = run(bad);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  // The refusal is looked for on stdout, as part of the simulated chip's story, unlike the usage
  // errors, which go to stderr.
  EXPECT_NE(r.out.find("boot ROM"), std::string::npos) << r.out;
}

TEST(CliTest, BootsKeepTheEepromFileAndExitWith0) {
  const std::string eeprom = temp_path("counter.eeprom");
  // The count below starts from a missing file. remove() does not mind if there is nothing to
  // delete.
  std::filesystem::remove(eeprom);
  const Result r = run(std::string(VELMO_FIRMWARE_ELF) + " --boots 2 --eeprom " + eeprom);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("boot 2: idle"), std::string::npos) << r.out;
  // The first boot on a new EEPROM leaves 0 and the second leaves 1, so two boots end at 1.
  EXPECT_NE(r.out.find("EEPROM byte 0: 1 (0x01)"), std::string::npos) << r.out;
  EXPECT_EQ(std::filesystem::file_size(eeprom), 256u);
  // A new process with the same file and no --boots adds one boot: 1 becomes 2. This shows the
  // count came from the file and not from memory.
  const Result again = run(std::string(VELMO_FIRMWARE_ELF) + " --eeprom " + eeprom);
  EXPECT_NE(again.out.find("EEPROM byte 0: 2 (0x02)"), std::string::npos) << again.out;
}

TEST(CliTest, AnAccessToABlockWithoutAModelIsReportedAndEndsAStrictBootWith4) {
  // Reads USB's first register, then idles.
  velmo::sim::test::ThumbProgram p;
  // R1 gets the block's base address and R0 is loaded from it, hence offset 0x000 in the expected
  // message. The closing branch to itself gives the run an idle loop to end on.
  p.mov32(1, 0x40020000);
  p.ldr(0, 1);
  p.branch_to_self();
  const velmo::sim::Image program = p.image();
  const std::vector<std::uint8_t>& flash = program.flash();
  const std::string image = temp_path("reads-usb.bin");
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(flash.data()),
             static_cast<std::streamsize>(flash.size()));
  const std::string says = "chip: USB (0x40020000) is not modelled: read of USB + 0x000";
  // The same image runs twice: without --strict the access is only reported and the status stays
  // 0, with it the same text follows "strict: " and the status is 4.
  const Result plain = run(image);
  EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_NE(plain.out.find("not modelled at "), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find(says), std::string::npos) << plain.out;
  const Result strict = run(image + " --strict");
  EXPECT_EQ(strict.status, 4) << strict.out << strict.err;
  EXPECT_NE(strict.out.find("strict: " + says), std::string::npos) << strict.out;
}

// The first line of a text, for tables of messages.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Puts the firmware image first and the options after it. Tests that need the opposite order build
// the string themselves.
std::string elf_and(const std::string& args) {
  return std::string(VELMO_FIRMWARE_ELF) + " " + args;
}

TEST(CliTest, AnUnknownOptionIsNamedWithTheClosestKnownOne) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--boot 3", "velmo-sim: unknown option --boot (did you mean --boots?)"},
      {"--lcdpng x.png", "velmo-sim: unknown option --lcdpng (did you mean --lcd-png?)"},
      {"--trace-fiel=x", "velmo-sim: unknown option --trace-fiel (did you mean --trace-file?)"},
      {"--stirct", "velmo-sim: unknown option --stirct (did you mean --strict?)"},
      {"--frobnicate",
       "velmo-sim: unknown option --frobnicate (velmo-sim --help lists the options)"},
  };
  for (const auto& c : cases) {
    const Result r = run(elf_and(c.args));
    EXPECT_EQ(r.status, 2) << c.args;
    // The whole of stderr is compared, so the suggestion must be exact and nothing may follow it.
    // For --trace-fiel=x the name is quoted without its =x part.
    EXPECT_EQ(r.err, std::string(c.says) + "\n") << c.args;
  }
  // elf_and() already names the image, so this passes it twice.
  const Result twice = run(elf_and(VELMO_FIRMWARE_ELF));
  EXPECT_EQ(twice.status, 2);
  EXPECT_NE(twice.err.find("one image only"), std::string::npos) << twice.err;
}

TEST(CliTest, EveryCountIsReadAsPlainDecimal) {
  for (const std::string option : {"--boots", "--seed", "--expect-error"}) {
    // The inner quotes are for the shell: ' 3' arrives with its leading space and '' as an empty
    // argument. The C library's strtoull would skip the space and accept both signs, so the option
    // parser has to be stricter than that.
    for (const std::string value : {"' 3'", "+3", "0x10", "-1", "3x", "''"}) {
      std::string args = option;
      args += " ";
      args += value;
      const Result r = run(elf_and(args));
      EXPECT_EQ(r.status, 2) << args;
      EXPECT_NE(r.err.find(option + " takes a whole number"), std::string::npos)
          << option << " " << value << ": " << r.err;
    }
  }
  // A time may have a fraction, but needs digits on both sides of the point and takes no exponent:
  // 0.5 passes below, while 5. and .5 do not.
  for (const std::string value : {"' 5'", "+5", "0x10", "1e3", "5.", ".5"}) {
    const Result r = run(elf_and("--ms " + value));
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_NE(r.err.find("--ms takes a time"), std::string::npos) << value << ": " << r.err;
  }
  // The number inside a fault specification refuses a plus sign too.
  EXPECT_EQ(run(elf_and("--eeprom-fault busy:+2")).status, 2);
  EXPECT_EQ(run(elf_and("--boots 010 --ms 0.5 --seed 7")).status, 0) << "leading zeros are decimal";
}

TEST(CliTest, AFileThatCannotBeOpenedSaysWhy) {
  const std::string folder = temp_path("folder.elf");
  // The name ends in .elf, so only the file's type can give it away.
  std::filesystem::create_directory(folder);
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {temp_path("missing.elf"), "cannot open " + temp_path("missing.elf") + ": no such file"},
      {folder, "cannot open " + folder + ": is a directory, not a regular file"},
      {elf_and("--eeprom " + folder), "cannot read EEPROM file " + folder + ": is a directory"},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    // Only the first line is fixed here; further lines of advice may follow it.
    EXPECT_EQ(first_line(r.err), "velmo-sim: " + c.says) << c.args;
  }
  // A link to nothing is refused, not followed to create its target.
  const std::string link = temp_path("dangling.eeprom");
  // Not even the target's folder exists, so the last check can tell whether anything was created
  // through the link.
  std::filesystem::create_symlink(temp_path("nowhere/eeprom.bin"), link);
  const Result dangling = run(elf_and("--eeprom " + link));
  EXPECT_EQ(dangling.status, 2);
  EXPECT_NE(dangling.err.find("is a link to nothing"), std::string::npos) << dangling.err;
  EXPECT_FALSE(std::filesystem::exists(temp_path("nowhere")));
}

TEST(CliTest, OutputPathsAreCheckedBeforeTheFirstBoot) {
  const std::string folder = temp_path("out");
  std::filesystem::create_directory(folder);
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"--lcd-png " + temp_path("no/such/panel.png"),
       "--lcd-png: cannot write " + temp_path("no/such/panel.png") + ": its folder " +
           temp_path("no/such") + " does not exist"},
      {"--vcd " + folder, "--vcd: cannot write " + folder + ": is a directory"},
      {"--boots 2 --trace-file " + folder + "/t.trace --vcd " + folder + "/b.vcd", ""},
  };
  // With --boots 2 the number goes before the extension, so b.vcd becomes b-1.vcd and b-2.vcd.
  // Only the second name is blocked, and a check of the first boot's files alone would start
  // booting.
  std::filesystem::create_directory(folder + "/b-2.vcd");  // the second boot's file is a folder
  for (const auto& c : cases) {
    const Result r = run(elf_and(c.args));
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.out.find("boot 1:"), std::string::npos) << "booted before refusing: " << c.args;
    // An empty text means that only the status and the absence of a boot are checked.
    if (!c.says.empty()) {
      EXPECT_EQ(first_line(r.err), "velmo-sim: " + c.says) << c.args;
    }
  }
  // The trace path itself was usable, yet a refusal over another output must not leave its file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(folder + "/t-1.trace"));
}

TEST(CliTest, ADeviceIsWrittenAsItIsAtEveryBoot) {
  // Two boots would normally number their files; a device has to keep its name, or the output
  // would land in a new file beside it.
  const Result r = run(elf_and("--boots 2 --lcd-png /dev/null --vcd /dev/null"));
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t pngs = 0;
  // The newline in the search text makes it match the unnumbered name only.
  for (std::size_t at = r.out.find("panel PNG: /dev/null\n"); at != std::string::npos;
       at = r.out.find("panel PNG: /dev/null\n", at + 1)) {
    ++pngs;
  }
  EXPECT_EQ(pngs, 2u) << r.out;
  EXPECT_EQ(r.out.find("/dev/null-"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists("/dev/null-1"));
}

TEST(CliTest, VersionAndHelpGroupedByPurpose) {
  const Result version = run("--version");
  EXPECT_EQ(version.status, 0);
  // The dot does not match a newline in this regex syntax, so the output must be a single line.
  // Text after the three numbers is allowed.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("velmo-sim [0-9]+\\.[0-9]+\\.[0-9]+.*\n")))
      << version.out;
  const Result help = run("--help");
  EXPECT_EQ(help.status, 0);
  std::size_t last = 0;
  for (const char* heading :
       {"Image and board:", "Running:", "Output:", "Checks for CI:", "Examples:", "Exit status:"}) {
    const std::size_t at = help.out.find(heading);
    EXPECT_NE(at, std::string::npos) << heading << "\n" << help.out;
    // Headings must come in this order. npos is greater than any offset and would pass here, hence
    // the separate check for a missing one. Since last starts at 0, some text must also precede
    // the first heading.
    EXPECT_GT(at, last) << heading;
    last = at;
  }
}

TEST(CliTest, HexAndBinImagesBootWithTheirScreenRead) {
  std::string hex = VELMO_FIRMWARE_BIN;
  // The .hex file is expected beside the .bin under the same name; the last four characters are
  // the extension.
  hex.replace(hex.size() - 4, 4, ".hex");
  const std::string alone = temp_path("alone.bin");
  // The copy has no ELF beside it, so the font can only be found by its contents. copy_file fails
  // if the target exists, so the test directory must not hold an earlier copy.
  std::filesystem::copy_file(VELMO_FIRMWARE_BIN, alone);
  const struct {
    std::string image;
    std::string source;  // where the screen's font came from
  } cases[] = {
      {hex, "(font from " + std::string(VELMO_FIRMWARE_ELF) + ")"},
      {alone, "(font found by its contents at "},
  };
  for (const auto& c : cases) {
    // The single quotes keep the text with its spaces as one argument.
    const Result r = run(c.image + " --expect-text 'Reboot Count: 0'");
    EXPECT_EQ(r.status, 0) << c.image << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("screen text " + c.source), std::string::npos) << r.out;
  }
  std::string map = VELMO_FIRMWARE_BIN;
  map.replace(map.size() - 4, 4, ".map");
  const Result r = run(map);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "velmo-sim: not an image: " + map +
                       " is a linker map, not an ELF file, Intel HEX or a flash image\n");
}

TEST(CliTest, TraceShowsTheSourcesAskedForInTheTerminalOrAFile) {
  // Collects the source names from lines shaped like "1.234567 ms  i2c ..." and skips other
  // output. A set tells which sources appeared, not how often.
  const auto sources = [](const std::string& out) {
    std::set<std::string> seen;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (std::regex_match(line, m, std::regex(" *[0-9]+\\.[0-9]{6} ms  ([a-z0-9]+) +.*"))) {
        seen.insert(m[1]);
      }
    }
    return seen;
  };
  const Result chosen = run(elf_and("--trace i2c,irq"));
  EXPECT_EQ(chosen.status, 0) << chosen.err;
  // Comparing whole sets catches a source that is missing as well as one that was not asked for.
  EXPECT_EQ(sources(chosen.out), (std::set<std::string>{"i2c", "irq"}));
  // Plain --trace is every source, also when the image follows it.
  const Result all = run("--trace " + std::string(VELMO_FIRMWARE_ELF));
  EXPECT_EQ(all.status, 0) << all.err;
  // The list at the end of this test also accepts lcd and uart, but this boot is expected to give
  // no lines from them.
  EXPECT_EQ(sources(all.out), (std::set<std::string>{"gpio", "i2c", "spi", "irq"}));

  const std::string file = temp_path("boot.trace");
  // Uses the --trace=i2c spelling, and the two boots write boot-1.trace and boot-2.trace.
  const Result to_file = run(elf_and("--boots 2 --trace=i2c --trace-file " + file));
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_TRUE(sources(to_file.out).empty()) << "the trace goes to the file only";
  for (const char* name : {"boot-1.trace", "boot-2.trace"}) {
    std::ifstream in(temp_path(name));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sources(text), (std::set<std::string>{"i2c"})) << name;
  }
  // usb is a block of the chip but not a trace source, so the message has to list the valid names.
  const Result bad = run(elf_and("--trace usb"));
  EXPECT_EQ(bad.status, 2);
  // The trace's own sources, then the channels the board's devices declare.
  EXPECT_NE(bad.err.find("--trace takes sources from gpio, i2c, spi, lcd, irq, uart"),
            std::string::npos)
      << bad.err;
}

}  // namespace
