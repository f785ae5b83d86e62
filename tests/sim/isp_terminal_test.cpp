// The ISP over its pseudo-terminal: a client opens the printed path as a serial port, and the
// session ends on G or when the client closes it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "isp/isp-session.h"

namespace velmo::sim {
namespace {

class Client {
 public:
  // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal. Raw mode
  // turns off local echo, line buffering and CR/LF translation, so the tests can compare exact
  // bytes. A failed open leaves fd_ negative, which open() reports.
  explicit Client(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    termios mode{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &mode) == 0) {
      ::cfmakeraw(&mode);
      ::tcsetattr(fd_, TCSANOW, &mode);
    }
  }
  ~Client() { close(); }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting fd_ makes a second close harmless: the destructor runs after an explicit close()
    // and must not close a descriptor number reused since.
    fd_ = -1;
  }
  void send(const std::string& text) {
    // A short write fails the test too. ASSERT_EQ returns from send() only, so the calling test
    // carries on.
    ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads until `expected` has come or 5 s have passed.
  std::string receive(std::size_t expected) {
    std::string got;
    while (got.size() < expected) {
      pollfd p{fd_, POLLIN, 0};
      // The 5000 ms start again with each poll, so they bound the wait for the next bytes. On a
      // timeout the partial text is returned and shows up in the caller's comparison.
      if (::poll(&p, 1, 5000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
};

TEST(IspTerminalTest, AClientTalksToTheRomAndLeavesWithG) {
  isp::IspEngine engine(std::vector<std::uint8_t>(isp::IspEngine::kFlashSize, 0xFF));
  isp::PseudoTerminal terminal;
  ASSERT_EQ(terminal.path().rfind("/dev/pts/", 0), 0u) << terminal.path();
  Client client(terminal.path());
  ASSERT_TRUE(client.open());
  // serve() blocks until the session ends, so it needs its own thread while the test plays the
  // client.
  auto session = std::async(std::launch::async, [&] { return isp::serve(engine, terminal); });
  client.send("?");
  EXPECT_EQ(client.receive(14), "Synchronized\r\n");
  client.send("Synchronized\r\n");
  EXPECT_EQ(client.receive(18), "Synchronized\r\nOK\r\n");
  client.send("12000\r\nU 23130\r\nG 0 T\r\n");
  // Three commands go out in one write, and each is echoed before its reply: 7 + 4 bytes for the
  // clock line, 9 + 3 for U and 7 + 3 for G make 33.
  EXPECT_EQ(client.receive(33), "12000\r\nOK\r\nU 23130\r\n0\r\nG 0 T\r\n0\r\n");
  ASSERT_EQ(session.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(session.get().go, 0u);
}

TEST(IspTerminalTest, TheSessionEndsWhenTheClientCloses) {
  isp::IspEngine engine(std::vector<std::uint8_t>(isp::IspEngine::kFlashSize, 0xFF));
  isp::PseudoTerminal terminal;
  auto session = std::async(std::launch::async, [&] { return isp::serve(engine, terminal); });
  // Nobody has the terminal open yet: the session waits.
  EXPECT_EQ(session.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Declared after the session, the client is destroyed first on an early exit; that closes the
  // terminal before the future's destructor waits for the thread.
  Client client(terminal.path());
  ASSERT_TRUE(client.open());
  client.send("?");
  EXPECT_EQ(client.receive(14), "Synchronized\r\n");
  client.close();
  ASSERT_EQ(session.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(session.get().go);
}

}  // namespace
}  // namespace velmo::sim
