// Debian's gdb-multiarch in batch mode against velmo-sim --gdb, as a developer debugs the board:
// a breakpoint at main, next over the bring-up, the tick counter read twice with board time
// passing between, a watchpoint on the console's character buffer that stops when the text's
// first character arrives, a load of the image over GDB into a board whose flash holds none,
// monitor commands and a detach.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/test-dir.h"
#include "core/image.h"
#include "gdb-process.h"

namespace velmo::sim::test {
namespace {

using namespace std::chrono_literals;

// Runs the commands against a server for `image` (none: erased flash) and returns gdb's output
// and the server's.
struct GdbRun {
  std::string gdb;
  std::string server;
};

GdbRun run_gdb(const std::string& image, const std::vector<std::string>& commands) {
  const TestDir& dir = current_test_dir();
  std::vector<std::string> args{"--gdb", "0", "--gdb-once"};
  if (!image.empty()) args.insert(args.begin(), image);
  ServerProcess server(args, dir / "server.log");
  const std::uint16_t port = server.port();
  EXPECT_NE(port, 0) << server.output();
  {
    std::ofstream script(dir / "commands.gdb");
    script << "set pagination off\nset confirm off\n"
           << "target remote 127.0.0.1:" << port << "\n";
    for (const std::string& c : commands) script << c << "\n";
  }
  GdbRun out;
  const int status = run_program({VELMO_GDB_MULTIARCH, "-batch", "-nx", "-x",
                                  (dir / "commands.gdb").string(), VELMO_FIRMWARE_ELF},
                                 dir / "gdb.log", out.gdb, 120s);
  EXPECT_EQ(status, 0) << out.gdb;
  EXPECT_EQ(server.wait_exit(20s), 0) << "the server ends with its one client";
  out.server = server.output();
  return out;
}

std::vector<unsigned> printed_values(const std::string& text) {
  std::vector<unsigned> out;
  const std::regex value(R"(\$\d+ = (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), value);
       it != std::sregex_iterator(); ++it) {
    out.push_back(static_cast<unsigned>(std::stoul((*it)[1].str())));
  }
  return out;
}

void expect_match(const std::string& text, const std::string& pattern) {
  EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << pattern << "\nin:\n" << text;
}

TEST(GdbMultiarch, BreakNextReadWatchAndDetach) {
  // By address, so that the release image (whose link-time optimisation leaves no location for
  // the counter) and the debug image take the same commands.
  const Image image = Image::load(VELMO_FIRMWARE_ELF);
  const std::string count = "*(unsigned int *)" + hex(image.symbols().at("count").address);
  const std::string first_cell = "*(unsigned char *)" + hex(image.symbols().at("mbuf").address);
  // The debug image stops on main's opening line, the release image on its first statement:
  // one more next in the first case.
  const std::string to_first_statement =
      "python\n"
      "sal = gdb.selected_frame().find_sal()\n"
      "text = open(sal.symtab.fullname()).readlines()[sal.line - 1]\n"
      "if 'board_init' not in text: gdb.execute('next')\n"
      "end";
  const GdbRun run =
      run_gdb(VELMO_FIRMWARE_ELF,
              {"break main", "continue", to_first_statement, "next", "next", "print " + count,
               "watch " + first_cell, "continue", "print " + count, "delete", "monitor eeprom 0",
               "monitor time", "monitor reset halt", "detach"});
  expect_match(run.gdb, R"(Breakpoint 1, main \(\) at .*main\.cpp:\d+)");
  expect_match(run.gdb, R"(\d+\s+lcd_init\(\);)");     // next stopped after board_init
  expect_match(run.gdb, R"(\d+\s+eeprom_init\(\);)");  // and after lcd_init
  expect_match(run.gdb, R"(Hardware watchpoint 2: )");
  expect_match(run.gdb, R"(New value = 82 'R')");
  const std::vector<unsigned> ticks = printed_values(run.gdb);
  ASSERT_EQ(ticks.size(), 2u) << run.gdb;
  EXPECT_GT(ticks[1], ticks[0]) << "the millisecond tick went on between the two reads";
  expect_match(run.gdb, R"(00: [0-9a-f]{2})");
  expect_match(run.gdb, R"(ms simulated, \d+ instructions)");
  expect_match(run.gdb, R"(halted at the reset vector)");
  expect_match(run.gdb, R"(\[Inferior 1 \(Remote target\) detached\])");
  expect_match(run.server, "debugger connected");
  expect_match(run.server, "detached");
}

TEST(GdbMultiarch, LoadProgramsTheFlashAndTheBoardBootsWhatWasLoaded) {
  // Without an image the board's flash is erased: the boot ROM refuses it.
  const GdbRun run = run_gdb(
      "", {"monitor reset halt", "load", "monitor reset halt", "maintenance flush register-cache",
           "break main", "continue", "info symbol $pc", "detach"});
  expect_match(run.gdb, R"(reset: the boot ROM does not start the image)");
  expect_match(run.gdb, R"(Loading section \.text)");
  expect_match(run.gdb, R"(Transfer rate)");
  expect_match(run.gdb, R"(reset: PC 0x[0-9a-f]+, SP 0x10002000, halted at the reset vector)");
  expect_match(run.gdb, R"(Breakpoint 1, main \(\) at .*main\.cpp:\d+)");
  expect_match(run.gdb, R"(main(\(\))? in section \.text)");
  expect_match(run.server, "boot ROM: vector words 0 to 7 sum to");
  expect_match(run.server, "checksum 0x[0-9a-f]{8} stored");
}

}  // namespace
}  // namespace velmo::sim::test
