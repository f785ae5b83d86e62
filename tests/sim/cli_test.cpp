// velmo-sim from the outside: bad input ends with one line on stderr and status 2, a refused
// image with 3, a normal run with 0.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/test-dir.h"

namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

const velmo::sim::test::TestDir& test_dir() { return velmo::sim::test::current_test_dir(); }

Result run(const std::string& args) {
  const std::string err_file = (test_dir() / "stderr").string();
  const std::string command = std::string(VELMO_SIM_CLI) + " " + args + " 2>" + err_file;
  Result r{};
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    r.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(err_file);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

std::string temp_path(const std::string& name) { return (test_dir() / name).string(); }

void write_file(const std::string& path, std::size_t size, char fill) {
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

TEST(CliTest, BadInputGivesOneLineAndStatus2) {
  const std::string elf = VELMO_FIRMWARE_ELF;
  const std::string short_eeprom = temp_path("short.eeprom");
  write_file(short_eeprom, 100, '\xFF');
  const std::string text = temp_path("text.bin");
  write_file(text, 10, 'x');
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
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << "\n" << r.err;
  }
}

TEST(CliTest, ARefusedImageGivesStatus3) {
  const std::string bad = temp_path("bad-checksum.bin");
  {
    std::ifstream in(VELMO_FIRMWARE_BIN, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes[28] = static_cast<char>(bytes[28] + 1);
    std::ofstream(bad, std::ios::binary) << bytes;
  }
  const Result r = run(bad);
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.out.find("boot ROM"), std::string::npos) << r.out;
}

TEST(CliTest, BootsKeepTheEepromFileAndExitWith0) {
  const std::string eeprom = temp_path("counter.eeprom");
  std::filesystem::remove(eeprom);
  const Result r = run(std::string(VELMO_FIRMWARE_ELF) + " --boots 2 --eeprom " + eeprom);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("boot 2: idle"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("EEPROM byte 0: 1 (0x01)"), std::string::npos) << r.out;
  EXPECT_EQ(std::filesystem::file_size(eeprom), 256u);
  const Result again = run(std::string(VELMO_FIRMWARE_ELF) + " --eeprom " + eeprom);
  EXPECT_NE(again.out.find("EEPROM byte 0: 2 (0x02)"), std::string::npos) << again.out;
}

}  // namespace
