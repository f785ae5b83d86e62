// velmo-sim run as a careless or unlucky user runs it: two runs on one EEPROM file, runs killed
// at random moments, a view that cannot be written. The EEPROM file must stay whole, hold the
// old or the new count, and lose no count.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/test-dir.h"

namespace {

const velmo::sim::test::TestDir& test_dir() { return velmo::sim::test::current_test_dir(); }

// velmo-sim with `args`, its output thrown away; the child's pid.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = {VELMO_SIM_CLI, VELMO_FIRMWARE_ELF};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// velmo-sim with `args`, its stderr kept; killed after `limit`. The exit status (-1 when killed)
// and what it said.
int run_bounded(const std::vector<std::string>& args, std::chrono::seconds limit,
                std::string& said) {
  const std::filesystem::path err = test_dir() / "stderr.txt";
  std::vector<std::string> all = {VELMO_SIM_CLI, VELMO_FIRMWARE_ELF};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int null = ::open("/dev/null", O_WRONLY);
    const int log = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, 1);
    ::dup2(log, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      said = "(killed: it blocked)";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(err);
  said.assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two runs of 20 boots on one file, side by side: the second waits for the first, and the count
// ends at 39 (the first boot of all stores 0).
TEST(CliAbuse, TwoRunsOnOneEepromFileLoseNoCount) {
  const std::string eeprom = (test_dir() / "e.bin").string();
  const pid_t a = spawn({"--boots", "20", "--eeprom", eeprom});
  const pid_t b = spawn({"--boots", "20", "--eeprom", eeprom});
  EXPECT_EQ(wait_for(a), 0);
  EXPECT_EQ(wait_for(b), 0);
  const std::vector<std::uint8_t> bytes = contents(eeprom);
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[0], 39);
}

// Killed at random moments, again and again: the file is always 256 bytes, holds the count of
// the last save and never goes back. Each run that ends on its own adds its boots.
TEST(CliAbuse, AKilledRunLeavesTheFileWholeWithTheOldOrTheNewCount) {
  const std::filesystem::path eeprom = test_dir() / "e.bin";
  std::uint64_t state = 0x6B1115EEDull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  constexpr int kKills = 200;
  int previous = -1;  // the count before the first run: the file does not exist yet
  bool ever_saved = false;
  for (int i = 0; i < kKills; ++i) {
    const pid_t pid = spawn({"--boots", "3", "--eeprom", eeprom.string()});
    // A normal boot takes tens of ms of host time; a moment anywhere in the first 150 ms.
    std::this_thread::sleep_for(std::chrono::microseconds(next() % 150000));
    ::kill(pid, SIGKILL);
    (void)wait_for(pid);
    if (!std::filesystem::exists(eeprom)) {
      ASSERT_EQ(previous, -1) << "the file went away after kill " << i;
      continue;
    }
    const std::vector<std::uint8_t> bytes = contents(eeprom);
    ASSERT_EQ(bytes.size(), 256u) << "kill " << i;
    const int count = bytes[0] == 0xFF ? -1 : bytes[0];
    for (std::size_t j = 1; j < bytes.size(); ++j) ASSERT_EQ(bytes[j], 0xFF) << "kill " << i;
    // Up to three boots a run, each one count on; the count wraps after 255 (not reached here).
    ASSERT_GE(count, previous) << "kill " << i << ": the count went back";
    ASSERT_LE(count, previous + 3) << "kill " << i;
    previous = count;
    if (previous >= 200) {
      // Far from the wrap after 255: start again from an erased file.
      std::ofstream(eeprom, std::ios::binary | std::ios::trunc)
          .write(std::string(256, '\xFF').data(), 256);
      previous = -1;
      ever_saved = true;
    }
  }
  EXPECT_TRUE(ever_saved || previous > 0)
      << "no run got as far as a save: the kills came too early";
}

// A panel picture that cannot be written after the boot fails the run, but the boot's EEPROM write
// still reaches the file, and the report shows what the file holds.
TEST(CliAbuse, AFailingViewStillCompletesTheLastEepromWrite) {
  const std::string eeprom = (test_dir() / "e.bin").string();
  {
    std::vector<std::uint8_t> bytes(256, 0xFF);
    bytes[0] = 5;
    std::ofstream(eeprom, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 256);
  }
  // A device that takes no byte: it passes the check of the output paths before the boot, and
  // the write of the picture after the boot fails.
  const std::string png = "/dev/full";
  const std::string out = (test_dir() / "out").string();
  const std::string command = std::string(VELMO_SIM_CLI) + " " + VELMO_FIRMWARE_ELF + " --eeprom " +
                              eeprom + " --lcd-png " + png + " >" + out + " 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(eeprom)[0], 6);
  std::ifstream in(out);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(text.find("EEPROM byte 0: 6"), std::string::npos) << text;
}

// A FIFO, a device, a socket or a link loop where a file belongs: one line that says what it is,
// exit 2, and nothing blocks (a FIFO nothing reads or writes would hold open() for ever).
TEST(CliAbuse, FilesThatAreNotFilesAreRefusedAtOnce) {
  const std::string fifo = (test_dir() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = (test_dir() / "loop").string();
  std::filesystem::create_symlink(loop + "2", loop);
  std::filesystem::create_symlink(loop, loop + "2");
  const std::string socket_path = (test_dir() / "socket").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--eeprom", fifo}, "EEPROM file " + fifo + " is a FIFO, not a regular file"},
      {{"--eeprom", "/dev/zero"},
       "EEPROM file /dev/zero is a character device, not a regular file"},
      {{"--eeprom", socket_path}, "is a socket, not a regular file"},
      {{"--eeprom", loop}, "EEPROM file " + loop + " is a link in a loop"},
      {{"--vcd", fifo}, "--vcd: cannot write " + fifo + ": is a FIFO that nothing reads"},
      {{"--lcd-png", fifo}, "--lcd-png: cannot write " + fifo + ": is a FIFO that nothing reads"},
      {{"--trace-file", fifo}, "--trace-file: cannot write " + fifo + ": is a FIFO"},
      {{"--coverage", fifo}, "--coverage: cannot write " + fifo + ": is a FIFO"},
      {{"--profile", fifo}, "--profile: cannot write " + fifo + ": is a FIFO"},
      {{"--profile-folded", fifo}, "--profile-folded: cannot write " + fifo + ": is a FIFO"},
      {{"--vcd", socket_path}, "--vcd: cannot write " + socket_path + ": is a socket"},
  };
  for (const auto& c : cases) {
    std::string said;
    EXPECT_EQ(run_bounded(c.args, std::chrono::seconds(10), said), 2) << c.args[0] << ": " << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
  ::close(sock);
}

}  // namespace
