// --uart on the command line, run from the outside: stdio carries stdin to the board's RXD and
// TXD to stdout with the report on stderr, a pseudo-terminal carries both ways until SIGINT, a
// FILE gets what the board sent, and a bad value is one line and status 2. The boot in slices
// under them ends where a plain boot ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/shell-command.h"
#include "common/test-dir.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

const test::TestDir& test_dir() { return test::current_test_dir(); }

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// velmo-sim with `args` (shell words), stdin from `input`.
Ran velmo_sim(const std::string& args, const std::string& input = "") {
  const auto in = test_dir() / "stdin";
  const auto err = test_dir() / "stderr";
  std::ofstream(in, std::ios::binary) << input;
  const test::CommandResult r = test::run_shell(std::string(VELMO_SIM_CLI) + " " + args + " <" +
                                                in.string() + " 2>" + err.string());
  return {r.status, r.out, file_text(err)};
}

TEST(UartCli, StdioGivesStdinToTheBoardAndItsBytesToStdoutWithTheReportOnStderr) {
  // All of it at once, at the start: it waits until the program has clocked the receiver, then
  // goes out back to back, and the boot ends when the echo is out and the program idles.
  std::string input = "velmo\r\n";
  for (int i = 0; i < 256; ++i) input += static_cast<char>(i);
  const Ran r = velmo_sim(std::string(VELMO_UART_ECHO_ELF) + " --strict --uart stdio", input);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == input) << "stdout holds " << r.out.size() << " bytes";
  EXPECT_TRUE(r.err.starts_with("boot 1: idle after ")) << r.err;
  // 263 characters of 86.67 µs back to back, then the last echo: some 23 ms of board time.
  const std::smatch m = [&] {
    std::smatch found;
    std::regex_search(r.err, found, std::regex("idle after ([0-9.]+) ms"));
    return found;
  }();
  ASSERT_FALSE(m.empty()) << r.err;
  EXPECT_GT(std::stod(m[1]), 263 * 0.08667);
  EXPECT_LT(std::stod(m[1]), 263 * 0.08667 + 3);
}

TEST(UartCli, StdioWithRunTimeRunsItAllAndNothingComesInIsFine) {
  const Ran r = velmo_sim(std::string(VELMO_UART_ECHO_ELF) + " --strict --uart stdio --ms 5");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("boot 1: run time reached after 5.000 ms")) << r.err;
}

TEST(UartCli, AFileGetsWhatTheBoardSentAfterEachBoot) {
  const std::string file = (test_dir() / "sent.bin").string();
  const Ran r =
      velmo_sim(std::string(VELMO_UART_IMAGE_ELF) + " --strict --ms 2 --boots 2 --uart " + file);
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* numbered : {"sent-1.bin", "sent-2.bin"}) {
    EXPECT_EQ(file_text(test_dir() / numbered), "velmo\r\n") << numbered;
    EXPECT_NE(r.out.find(std::string("UART: ") + (test_dir() / numbered).string()),
              std::string::npos)
        << r.out;
  }
  // Cut short in the middle of its line: only the characters whose stop bit had ended.
  const std::string cut = (test_dir() / "cut.bin").string();
  ASSERT_EQ(velmo_sim(std::string(VELMO_UART_IMAGE_ELF) + " --ms 0.2 --uart " + cut).status, 0);
  EXPECT_EQ(file_text(cut), "ve");
}

TEST(UartCli, TraceUartShowsTheUartsCharactersAlone) {
  const Ran r = velmo_sim(std::string(VELMO_UART_IMAGE_ELF) + " --strict --ms 2 --trace uart,irq");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> events;
  const std::regex line("^ +[0-9.]+ ms  (\\S+) +(.*)$");
  std::istringstream in(r.out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, line)) events.push_back(m[1].str() + " " + m[2].str());
  }
  ASSERT_EQ(events.size(), 7u) << r.out;
  // (One cycle of the 12 MHz clock more than the instructions' table figures: the first LDRB of
  // the message takes its address from the ADR just before it.)
  EXPECT_EQ(events.front(), "uart tx 0x76 8N1 115385 baud, until 0.090583 ms");
  EXPECT_EQ(events.back(), "uart tx 0x0A 8N1 115385 baud, until 0.610583 ms");
  const Ran refused = velmo_sim(std::string(VELMO_UART_IMAGE_ELF) + " --trace uart,usb");
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("gpio, i2c, spi, lcd, irq, uart"), std::string::npos) << refused.err;
}

TEST(UartCli, BadValuesGiveOneLineAndStatus2) {
  const std::string image = VELMO_UART_ECHO_ELF;
  const struct {
    std::string args;
    std::string names;
  } cases[] = {
      {image + " --uart ''", "--uart takes stdio, pty or a file name"},
      {image + " --uart stdio --serve 0", "--uart goes with boots"},
      {image + " --uart pty --gdb 0", "--uart goes with boots"},
      {image + " --uart pty --bench", "--uart goes with boots"},
      {image + " --uart /nonexistent/dir/sent.bin", "/nonexistent/dir/sent.bin"},
      {image + " --uart", "--uart"},
  };
  for (const auto& c : cases) {
    const Ran r = velmo_sim(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.names), std::string::npos) << c.args << "\n" << r.err;
  }
}

// A child velmo-sim whose stdout is a pipe the test reads.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      (void)wait();
    }
    ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // What it printed so far, until `until` shows up or `limit` has passed.
  std::string read_until(const std::string& until, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text_.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
      if (!read_some(out_, text_, 50)) break;
    }
    return text_;
  }
  void signal(int number) const { ::kill(pid_, number); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Up to one read of `fd` within `ms`; false at its end.
  static bool read_some(int fd, std::string& into, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool waited_ = false;
  std::string text_;
};

TEST(UartCli, APseudoTerminalCarriesBothWaysUntilSigint) {
  Child child({VELMO_SIM_CLI, VELMO_UART_ECHO_ELF, "--strict", "--uart", "pty"});
  const std::string said = child.read_until("picocom", std::chrono::seconds(10));
  std::smatch path;
  ASSERT_TRUE(std::regex_search(said, path, std::regex("UART: (/dev/\\S+)\n"))) << said;
  const int terminal = ::open(path[1].str().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0) << path[1];
  termios raw{};
  ASSERT_EQ(::tcgetattr(terminal, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &raw), 0);
  const std::string ping = "ping\r\n";
  ASSERT_EQ(::write(terminal, ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
  std::string echoed;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (echoed.size() < ping.size() && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(Child::read_some(terminal, echoed, 50));
  }
  EXPECT_EQ(echoed, ping);
  ::close(terminal);
  child.signal(SIGINT);
  const std::string report = child.read_until("EEPROM", std::chrono::seconds(10));
  EXPECT_EQ(child.wait(), 0) << report;
  EXPECT_NE(report.find("boot 1: run time reached after"), std::string::npos) << report;
}

// The slices the serial console runs a boot in, seen from the library.
TEST(UartCli, ABootInSlicesEndsWhereAPlainBootEnds) {
  Simulator sim(VELMO_UART_ECHO_ELF, SimulatorOptions{});
  const BootResult plain = sim.boot();
  ASSERT_EQ(plain.cause, StopCause::Idle);
  unsigned asked = 0;
  const BootResult sliced = sim.boot({.every = 10, .between = [&](Simulator&) {
                                        ++asked;
                                        return NextSlice::RunToIdle;
                                      }});
  EXPECT_EQ(sliced.cause, StopCause::Idle);
  EXPECT_EQ(sliced.time, plain.time);
  EXPECT_EQ(sliced.instructions, plain.instructions);
  EXPECT_GT(asked, 5u);
  // Run: the idle loop does not end it; End: it ends as run time reached, where it stands.
  asked = 0;
  const BootResult ended = sim.boot({.every = kTicksPerMs, .between = [&](Simulator&) {
                                       return ++asked < 4 ? NextSlice::Run : NextSlice::End;
                                     }});
  EXPECT_EQ(ended.cause, StopCause::Time);
  EXPECT_TRUE(ended.ok());
  EXPECT_GE(ended.time, 3 * kTicksPerMs);
  EXPECT_LT(ended.time, 3 * kTicksPerMs + kTicksPerMs / 100);
}

}  // namespace
}  // namespace velmo::sim
