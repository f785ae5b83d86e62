// Code read protection as the board shows it: the level the boot ROM read at the reset (held
// until the next one), the line in velmo-sim's boot report, and ISP entry refused where the
// level forbids it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/shell-command.h"
#include "common/test-dir.h"
#include "sim/thumb-program.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

// An image that idles at once, with `word` at 0x2FC.
Image idle_image(std::uint32_t word) {
  test::ThumbProgram program;
  program.branch_to_self();
  // A copy of the program's flash, patched and made into a new image. The word at 0x2FC is outside
  // the eight vector words, so the code stays valid whatever `word` is.
  std::vector<std::uint8_t> flash = program.image().flash();
  for (int i = 0; i < 4; ++i)
    flash[kCrpWordAddress + i] = static_cast<std::uint8_t>(word >> (8 * i));
  return Image::from_bytes(std::move(flash), "idle");
}

using CliRun = test::CommandResult;

// Standard error is joined to the output so that tests can search both in one string. The shell
// splits `args` at spaces, so a path in it must not contain any.
CliRun velmo_sim(const std::string& args) {
  return test::run_shell(std::string(VELMO_SIM_CLI) + " " + args + " 2>&1");
}

// The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
// closed before its path is handed to velmo-sim.
std::string write_bin(const Image& image, const std::string& name) {
  std::string path = (test::current_test_dir() / name).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.flash().data()),
             static_cast<std::streamsize>(image.flash().size()));
  return path;
}

TEST(ProtectionTest, TheLevelIsTheOneReadAtTheLastReset) {
  Simulator sim(idle_image(kCrpPattern2), SimulatorOptions{});
  EXPECT_EQ(sim.crp_level(), CrpLevel::Crp2);
  ASSERT_EQ(sim.boot().cause, StopCause::Idle);
  EXPECT_EQ(sim.crp_level(), CrpLevel::Crp2);
  EXPECT_FALSE(debug_access_allowed(sim.crp_level()));
  const std::uint8_t none[4] = {0, 0, 0, 0};
  // Writing zeros needs no erase first, since programming can clear any bit.
  ASSERT_TRUE(sim.program_flash(kCrpWordAddress, none));
  EXPECT_EQ(sim.crp_level(), CrpLevel::Crp2);  // a changed word counts from the next reset
  // This boot begins with a reset, where the word is read again; the level and the debug access
  // follow it.
  ASSERT_EQ(sim.boot().cause, StopCause::Idle);
  EXPECT_EQ(sim.crp_level(), CrpLevel::None);
  EXPECT_TRUE(debug_access_allowed(sim.crp_level()));
}

// The word 0x12345679 is one off the CRP1 pattern and must print no line: only an exact match
// protects. Every run must still exit with 0, as protection does not keep the program from
// running.
TEST(ProtectionTest, TheBootReportNamesTheLevel) {
  const struct {
    std::uint32_t word;
    const char* line;  // nullptr: no line
  } cases[] = {
      {0x00000000, nullptr},
      {0x12345679, nullptr},
      {kCrpPatternNoIsp, "code read protection: NO_ISP (word 0x4E697370 at 0x2FC)\n"},
      {kCrpPattern1,
       "code read protection: CRP1 (word 0x12345678 at 0x2FC); the debug port is disabled\n"},
      {kCrpPattern2,
       "code read protection: CRP2 (word 0x87654321 at 0x2FC); the debug port is disabled\n"},
      {kCrpPattern3,
       "code read protection: CRP3 (word 0x43218765 at 0x2FC); the debug port is disabled\n"},
  };
  for (const auto& c : cases) {
    const CliRun run = velmo_sim(write_bin(idle_image(c.word), "crp.bin"));
    EXPECT_EQ(run.status, 0) << run.out;
    if (c.line) {
      EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    } else {
      // Searches for the start of the line only, so that a line naming any level would fail.
      EXPECT_EQ(run.out.find("code read protection"), std::string::npos) << run.out;
    }
  }
}

// The code has to be valid here, because with invalid code the ROM enters ISP even under these two
// levels. With entry refused, the board boots the program as usual, and the run is no error.
TEST(ProtectionTest, IspIsNotEnteredUnderCrp3OrNoIspWhileTheCodeIsValid) {
  for (const std::uint32_t word : {kCrpPattern3, kCrpPatternNoIsp}) {
    const CliRun run = velmo_sim("--isp " + write_bin(idle_image(word), "crp.bin"));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("ISP: not entered"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("boot 1: idle"), std::string::npos) << run.out;
  }
}

// Without --isp the option is refused with status 2 and a message, although the image itself would
// boot.
TEST(ProtectionTest, SaveFlashNeedsIsp) {
  const CliRun run = velmo_sim(write_bin(idle_image(0), "plain.bin") + " --save-flash x.bin");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("--save-flash needs --isp"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace velmo::sim
