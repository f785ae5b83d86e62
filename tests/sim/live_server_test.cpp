// The live server on the loopback with real WebSocket clients (civetweb's own client, and raw
// sockets for pages that misbehave): every page gets updates, a page that never reads or that
// vanishes holds up nobody, malformed and oversized messages are refused and logged, requests
// from another origin or host are refused, and commands reach the board.

#include <arpa/inet.h>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/test-dir.h"
#include "live/live-runner.h"
#include "live/live-server.h"

namespace velmo::sim::live {
namespace {

using namespace std::chrono_literals;

// The board running with a server in front of it, and everything the server logged.
class LiveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    runner_ = std::make_unique<LiveRunner>(
        std::make_unique<LiveBoard>(Image::load(VELMO_FIRMWARE_ELF), SimulatorOptions{}));
    server_ = std::make_unique<LiveServer>(*runner_,
                                           ServerOptions{.address = "127.0.0.1",
                                                         .port = 0,
                                                         .max_clients = 64,
                                                         .allow_hosts = {},
                                                         .token = {},
                                                         .log = [this](const std::string& line) {
                                                           const std::lock_guard lock(log_mutex_);
                                                           log_ += line + "\n";
                                                         }});
    runner_->start();
  }
  void TearDown() override {
    server_.reset();
    runner_->stop();
  }
  std::string log() {
    const std::lock_guard lock(log_mutex_);
    return log_;
  }
  int port() const { return server_->port(); }

  std::unique_ptr<LiveRunner> runner_;
  std::unique_ptr<LiveServer> server_;
  std::mutex log_mutex_;
  std::string log_;
};

// A page as civetweb's WebSocket client: counts the updates and keeps the newest one.
class Page {
 public:
  explicit Page(int port) {
    char error[256] = {};
    // A page of the server's own origin, as a browser sends it.
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    conn_ = mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, "/ws",
                                        origin.c_str(), &Page::on_data, &Page::on_close, this);
    if (conn_ == nullptr) ADD_FAILURE() << "no WebSocket: " << error;
  }
  ~Page() {
    if (conn_ != nullptr) mg_close_connection(conn_);
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  bool send(const std::string& text) {
    return mg_websocket_client_write(conn_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
  }
  std::uint64_t updates() const { return updates_; }
  bool closed() const { return closed_; }
  nlohmann::json last_update() {
    const std::lock_guard lock(mutex_);
    return last_;
  }
  std::string errors() {
    const std::lock_guard lock(mutex_);
    return errors_;
  }
  // Waits up to `limit` for `done` to hold.
  template <typename F>
  bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return done();
  }

 private:
  static int on_data(mg_connection*, int bits, char* data, size_t size, void* self) {
    auto* page = static_cast<Page*>(self);
    if ((bits & 0x0F) != MG_WEBSOCKET_OPCODE_TEXT) return 1;
    const auto j = nlohmann::json::parse(std::string_view(data, size), nullptr, false);
    const std::lock_guard lock(page->mutex_);
    if (j.is_object() && j["type"] == "update") {
      page->last_ = j;
      ++page->updates_;
    } else if (j.is_object() && j["type"] == "error") {
      page->errors_ += j["message"].get<std::string>() + "\n";
    }
    return 1;
  }
  static void on_close(const mg_connection*, void* self) {
    static_cast<Page*>(self)->closed_ = true;
  }

  mg_connection* conn_ = nullptr;
  std::mutex mutex_;
  nlohmann::json last_;
  std::string errors_;
  std::atomic<std::uint64_t> updates_{0};
  std::atomic<bool> closed_{false};
};

// A raw TCP connection that sends what it is told and reads only the reply's head.
class RawSocket {
 public:
  explicit RawSocket(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot connect";
    }
  }
  ~RawSocket() { close_now(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // The request as given; the reply's status line.
  std::string request(const std::string& text) {
    (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply;
    char c = 0;
    while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) reply += c;
    return reply.substr(0, reply.find("\r\n"));
  }
  // The request as given; the whole response, up to the server's close.
  std::string exchange(const std::string& text) {
    (void)::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) {
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return reply;
  }
  // A WebSocket's opening request; `origin` empty: the server's own page's.
  static std::string upgrade(int port, const std::string& origin = "") {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           (origin.empty() ? own_origin(port) : origin) + "\r\n";
  }
  // The Host and Origin headers of the server's own page.
  static std::string own_origin(int port) {
    return "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  }
  static std::string own_page(int port) {
    return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" + own_origin(port);
  }
  // One client frame: `bits` its first byte, masked as a client must (RFC 6455 §5.3).
  void frame(int bits, const std::string& payload) {
    std::string f(1, static_cast<char>(bits));
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
      f += static_cast<char>(payload[i] ^ mask[i % 4]);
    (void)::send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
  }
  // Sends `bytes` as they are; false once the connection is gone.
  bool raw(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // True when the server closes the connection within `limit` (what it sent before is skipped).
  bool closed_within(std::chrono::milliseconds limit) {
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto end = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
    return false;
  }
  // Gone without a goodbye: a reset instead of a close handshake.
  void close_now() {
    if (fd_ < 0) return;
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Ticks board_time(Page& page) {
  const auto u = page.last_update();
  return u.is_object() ? u.value("time", Ticks{0}) : 0;
}

TEST_F(LiveFixture, TwentyPagesAllGetUpdatesWhileTheBoardKeepsItsPace) {
  std::vector<std::unique_ptr<Page>> pages;
  pages.reserve(20);
  for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<Page>(port()));
  ASSERT_TRUE(pages[0]->wait_for([&] { return pages[0]->updates() > 0; }));
  const Ticks start = board_time(*pages[0]);
  const auto wall_start = std::chrono::steady_clock::now();
  std::vector<std::uint64_t> before;
  before.reserve(pages.size());
  for (auto& p : pages) before.push_back(p->updates());
  std::this_thread::sleep_for(2s);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double board = static_cast<double>(board_time(*pages[0]) - start) / kTicksPerSecond;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_GT(pages[i]->updates() - before[i], 20u) << "page " << i;
  }
  // The pace itself is measured by the bench; here only that twenty pages do not stall it.
  EXPECT_GT(board, 0.5 * wall) << "board " << board << " s in " << wall << " s";
  RecordProperty("board_seconds_per_wall_second", std::to_string(board / wall));
  EXPECT_EQ(server_->clients(), 20u);
}

TEST_F(LiveFixture, CommandsReachTheBoard) {
  Page page(port());
  ASSERT_TRUE(page.wait_for([&] { return page.updates() > 0; }));
  const unsigned boot = page.last_update()["boot"];
  ASSERT_TRUE(page.send(R"({"type":"fault","fault":"absent"})"));
  ASSERT_TRUE(page.send(R"({"type":"reset"})"));
  EXPECT_TRUE(page.wait_for([&] {
    const auto u = page.last_update();
    return u["boot"] == boot + 1 && u["fault"] == "absent";
  }));
  ASSERT_TRUE(page.send(R"({"type":"pause","paused":true})"));
  EXPECT_TRUE(page.wait_for([&] { return page.last_update()["paused"] == true; }));
  const Ticks paused_at = board_time(page);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(board_time(page), paused_at);
}

TEST_F(LiveFixture, MalformedMessagesAreAnsweredAndLoggedOversizedOnesClose) {
  Page page(port());
  ASSERT_TRUE(page.wait_for([&] { return page.updates() > 0; }));
  ASSERT_TRUE(page.send("reset please"));
  ASSERT_TRUE(page.send(R"({"type":"eeprom","address":0,"bytes":[999]})"));
  EXPECT_TRUE(page.wait_for([&] { return page.errors().find("eeprom") != std::string::npos; }))
      << page.errors();
  EXPECT_NE(page.errors().find("not JSON"), std::string::npos) << page.errors();
  EXPECT_FALSE(page.closed());
  EXPECT_NE(log().find("refused a message: not JSON"), std::string::npos) << log();

  ASSERT_TRUE(page.send(std::string(kMaxMessageBytes + 1, ' ')));
  EXPECT_TRUE(page.wait_for([&] { return page.closed(); }));
  EXPECT_TRUE(page.wait_for([&] { return server_->clients() == 0; }));
  EXPECT_NE(log().find("bytes in one message"), std::string::npos) << log();
  EXPECT_GE(server_->messages_refused(), 3u);
}

TEST_F(LiveFixture, APageThatVanishesIsDroppedAndTheOthersGoOn) {
  Page steady(port());
  {
    RawSocket gone(port());
    ASSERT_EQ(gone.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
    ASSERT_TRUE(steady.wait_for([&] { return server_->clients() == 2; }));
    gone.close_now();
  }
  EXPECT_TRUE(steady.wait_for([&] { return server_->clients() == 1; }, 15s));
  const auto before = steady.updates();
  EXPECT_TRUE(steady.wait_for([&] { return steady.updates() > before + 10; }));
}

TEST_F(LiveFixture, APageThatNeverReadsHoldsUpNobody) {
  RawSocket stuck(port());
  ASSERT_EQ(stuck.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
  Page steady(port());
  ASSERT_TRUE(steady.wait_for([&] { return steady.updates() > 0; }));
  // Long enough for the stuck page's socket buffers to fill with updates it does not read.
  const Ticks start = board_time(steady);
  const auto before = steady.updates();
  std::this_thread::sleep_for(3s);
  EXPECT_GT(steady.updates() - before, 60u);
  EXPECT_GT(board_time(steady) - start, kTicksPerSecond);
}

TEST_F(LiveFixture, RequestsFromAnotherOriginOrHostAreRefused) {
  {
    RawSocket s(port());
    EXPECT_NE(s.request(RawSocket::upgrade(port(), "Origin: http://evil.example\r\n")),
              "HTTP/1.1 101 Switching Protocols");
  }
  {
    RawSocket s(port());
    EXPECT_EQ(s.request("GET / HTTP/1.1\r\nHost: evil.example:80\r\n\r\n"),
              "HTTP/1.1 403 Forbidden");
  }
  {
    RawSocket s(port());
    EXPECT_EQ(s.request("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n"),
              "HTTP/1.1 200 OK");
  }
  EXPECT_NE(log().find("another host or origin"), std::string::npos) << log();
}

// Every form a DNS rebinding attack gives the Host, each with an Origin to match: the page, the
// WebSocket and the upload are refused alike.
TEST_F(LiveFixture, ASpoofedHostIsRefusedForPagesWebSocketsAndUploads) {
  const std::string p = std::to_string(port());
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1.evil.com", "127.evil.com:" + p, "127.0.0.1.nip.io:" + p,
                                "[::1].evil.com:" + p}) {
    const std::string headers = "Host: " + host + "\r\nOrigin: http://" + host + "\r\n";
    RawSocket get(port());
    EXPECT_EQ(get.request("GET / HTTP/1.1\r\n" + headers + "\r\n"), "HTTP/1.1 403 Forbidden")
        << host;
    RawSocket ws(port());
    EXPECT_NE(ws.request("GET /ws HTTP/1.1\r\n" + headers +
                         "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n\r\n"),
              "HTTP/1.1 101 Switching Protocols")
        << host;
    RawSocket upload(port());
    EXPECT_EQ(
        upload.request("POST /image HTTP/1.1\r\n" + headers + "Content-Length: 4\r\n\r\nELF!"),
        "HTTP/1.1 403 Forbidden")
        << host;
  }
  EXPECT_EQ(server_->clients(), 0u);
  // An upload or a WebSocket needs the page's Origin; a plain GET does not.
  RawSocket no_origin(port());
  EXPECT_EQ(no_origin.request("POST /image HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                              "\r\nContent-Length: 4\r\n\r\nELF!"),
            "HTTP/1.1 403 Forbidden");
  RawSocket ws(port());
  EXPECT_NE(ws.request("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n"),
            "HTTP/1.1 101 Switching Protocols");
}

TEST_F(LiveFixture, AnUploadWithoutALengthIsRefusedForThatAndNoReplyNamesTheServersFolder) {
  RawSocket chunked(port());
  const std::string reply =
      chunked.exchange("POST /image HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                       "Transfer-Encoding: chunked\r\n\r\n4\r\nELF!\r\n0\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 411")) << reply;
  EXPECT_NE(reply.find("Content-Length"), std::string::npos) << reply;
  RawSocket bad(port());
  const std::string refused =
      bad.exchange("POST /image?name=mine.bin HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                   "Content-Length: 4\r\n\r\nELF!");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
  EXPECT_NE(refused.find("mine.bin"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("velmo-live-image"), std::string::npos) << refused;
}

// A command in a first fragment waits for the message's end; the whole fragmented message is
// then one command; a frame that breaks the protocol closes the page.
TEST_F(LiveFixture, WebSocketFragmentsMakeOneMessageAndBadFramesClose) {
  Page watcher(port());
  ASSERT_TRUE(watcher.wait_for([&] { return watcher.updates() > 0; }));
  const unsigned boot = watcher.last_update()["boot"];
  RawSocket raw(port());
  ASSERT_EQ(raw.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
  raw.frame(0x01, R"({"type":"reset"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(watcher.last_update()["boot"], boot) << "a first fragment was taken as a message";
  raw.frame(0x80, "");
  EXPECT_TRUE(watcher.wait_for([&] { return watcher.last_update()["boot"] == boot + 1; }));

  struct Bad {
    int bits;
    std::string payload;
  };
  // (A ping the library answers itself, before the page's handler sees it.)
  for (const Bad& bad : {Bad{0x80 | 0x40 | 0x01, R"({"type":"reset"})"}, Bad{0x80, "x"},
                         Bad{0x01, std::string(kMaxMessageBytes + 1, ' ')}}) {
    RawSocket page(port());
    ASSERT_EQ(page.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
    page.frame(bad.bits, bad.payload);
    EXPECT_TRUE(page.closed_within(3s)) << "frame " << bad.bits;
  }
  EXPECT_EQ(watcher.last_update()["boot"], boot + 1);
}

// The process's resident memory, in bytes (proc(5): /proc/self/statm's second field, in pages).
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0;
  std::size_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A frame that announces a gigabyte is refused at its header: 16 MB of its payload sent after
// it find the connection closed and none of it held.
TEST_F(LiveFixture, AFrameAnnouncingAGigabyteIsRefusedBeforeAByteIsHeld) {
  Page watcher(port());
  ASSERT_TRUE(watcher.wait_for([&] { return watcher.updates() > 0; }));
  RawSocket page(port());
  ASSERT_EQ(page.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
  const std::string chunk(1 << 20, 'x');
  const std::size_t before = resident_bytes();
  std::string header = "\x81\xFF";
  for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((1ull << 30) >> shift);
  header += "abcd";
  page.raw(header);
  for (int i = 0; i < 16 && page.raw(chunk); ++i) {
  }
  EXPECT_TRUE(page.closed_within(3s));
  const std::size_t after = resident_bytes();
  const double grown = (static_cast<double>(after) - static_cast<double>(before)) / 1024.0;
  RecordProperty("resident_kb_grown", std::to_string(grown));
  // The board and the pages of this process allocate a little meanwhile; a server that held the
  // frame would have grown by the 16 MB sent.
  EXPECT_LT(grown, 8 * 1024.0) << "the resident size grew by " << grown << " KB";
  EXPECT_NE(log().find("a frame of 1073741824 bytes"), std::string::npos) << log();
  EXPECT_EQ(watcher.last_update().is_object(), true);
}

// Frames a page must not send, each closing the connection at once: unmasked, a ping of 200
// bytes (both answered by the library itself, were they let through).
TEST_F(LiveFixture, UnmaskedFramesAndLongPingsClose) {
  for (const std::string& frame :
       {std::string("\x81\x10") + R"({"type":"reset"})",
        std::string{'\x89', '\xFE', '\x00', '\xC8'} + "abcd" + std::string(200, 'p')}) {
    RawSocket page(port());
    ASSERT_EQ(page.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
    page.raw(frame);
    EXPECT_TRUE(page.closed_within(3s)) << frame.substr(0, 2);
  }
  EXPECT_NE(log().find("an unmasked frame"), std::string::npos) << log();
  EXPECT_NE(log().find("a control frame of 200 bytes"), std::string::npos) << log();
}

// A hundred connections that never finish their headers hold up nobody: a plain GET is served
// at once beside them, and they are dropped at the head deadline.
TEST_F(LiveFixture, SlowClientsDelayNoOneAndAreDroppedAtTheDeadline) {
  std::vector<std::unique_ptr<RawSocket>> slow;
  for (int i = 0; i < 100; ++i) {
    slow.push_back(std::make_unique<RawSocket>(port()));
    slow.back()->raw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  std::this_thread::sleep_for(200ms);
  const auto begin = std::chrono::steady_clock::now();
  RawSocket normal(port());
  EXPECT_EQ(normal.request("GET / HTTP/1.1\r\n" + RawSocket::own_page(port()) + "\r\n"),
            "HTTP/1.1 200 OK");
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  RecordProperty("get_ms_beside_100_slow_clients", std::to_string(ms));
  EXPECT_LT(ms, 1000.0) << "the GET waited for the slow clients";
  EXPECT_TRUE(slow.back()->closed_within(6s)) << "a slow client outlived the head deadline";
}

TEST_F(LiveFixture, AnImageThatIsNoImageIsRefusedWithTheLoadersMessage) {
  RawSocket s(port());
  const std::string body = "this is not firmware";
  EXPECT_EQ(s.request("POST /image?name=../../x.bin HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            "HTTP/1.1 400 Bad Request");
  EXPECT_NE(log().find("refused an image"), std::string::npos) << log();
  RawSocket big(port());
  EXPECT_EQ(big.request("POST /image HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                        "Content-Length: 999999999\r\n\r\n"),
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(LiveFixture, ANewImageIsTakenAndTheBoardBootsIt) {
  Page page(port());
  ASSERT_TRUE(page.wait_for([&] { return page.updates() > 0; }));
  const unsigned boot = page.last_update()["boot"];
  std::ifstream file(VELMO_FIRMWARE_ELF, std::ios::binary);
  const std::string elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  RawSocket s(port());
  const std::string reply =
      s.exchange("POST /image?name=again.elf HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                 "Content-Length: " + std::to_string(elf.size()) + "\r\n\r\n" + elf);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("again.elf"), std::string::npos);
  // A board made afresh: its first boot, and the screen drawn again.
  EXPECT_TRUE(page.wait_for([&] {
    const auto u = page.last_update();
    return u["image"] == "again.elf" && u["boot"] == 1;
  })) << page.last_update()["image"]
      << " was boot " << boot;
}

TEST_F(LiveFixture, TheVcdOfAStretchOfTheBootHasTheBoardSignals) {
  Page page(port());
  ASSERT_TRUE(page.wait_for([&] { return board_time(page) > 200 * kTicksPerMs; }));
  const unsigned boot = page.last_update()["boot"];
  RawSocket s(port());
  const std::string reply = s.exchange(
      "GET /vcd?boot=" + std::to_string(boot) + "&from=" + std::to_string(100 * kTicksPerMs) +
      "&to=" + std::to_string(110 * kTicksPerMs) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply.substr(0, 200);
  for (const char* name : {"LED", "LCD_CS", "SCK", "MOSI", "SCL", "SDA"}) {
    EXPECT_NE(reply.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  EXPECT_NE(reply.find("\n#10000000\n"), std::string::npos) << "runs to the stretch's end";
  RawSocket old(port());
  EXPECT_TRUE(old.exchange("GET /vcd?boot=" + std::to_string(boot + 5) +
                           "&from=0&to=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                  .starts_with("HTTP/1.1 404"));
}

// A save that fails under a path with a quote in it: every page gets an error notice that is
// JSON still, and the log says so at once, not at shutdown.
TEST(LiveSaveFailure, IsToldToEveryPageAsJsonAndLoggedWhenItHappens) {
  const test::TestDir dir;
  const std::filesystem::path folder = dir / "say \"cheese\"";
  std::filesystem::create_directory(folder);
  SimulatorOptions options;
  options.eeprom_file = folder / "ee.bin";
  std::mutex mutex;
  std::string logged;
  const auto log = [&](const std::string& line) {
    const std::lock_guard lock(mutex);
    logged += line + "\n";
  };
  LiveRunner runner(std::make_unique<LiveBoard>(Image::load(VELMO_FIRMWARE_ELF), options), log);
  LiveServer server(runner, ServerOptions{.address = "127.0.0.1",
                                          .port = 0,
                                          .max_clients = 4,
                                          .allow_hosts = {},
                                          .token = {},
                                          .log = log});
  runner.start();
  Page page(server.port());
  ASSERT_TRUE(page.wait_for([&] { return page.updates() > 0; }));
  std::filesystem::remove_all(folder);  // the next save has nowhere to go
  ASSERT_TRUE(page.send(R"({"type":"eeprom","address":0,"bytes":[41]})"));
  EXPECT_TRUE(page.wait_for([&] { return !page.errors().empty(); })) << "no JSON notice came";
  EXPECT_NE(page.errors().find("EEPROM file: cannot write EEPROM file"), std::string::npos)
      << page.errors();
  EXPECT_NE(page.errors().find("say \"cheese\""), std::string::npos) << page.errors();
  const std::lock_guard lock(mutex);
  EXPECT_NE(logged.find("cannot save the EEPROM file"), std::string::npos) << logged;
}

// A board busy for longer than a caller waits: the caller's task is withdrawn, so it never runs
// on the caller's frame after the caller has gone.
TEST(LiveRunnerCall, ATaskThatDidNotBeginInTimeNeverRuns) {
  LiveRunner runner(
      std::make_unique<LiveBoard>(Image::load(VELMO_FIRMWARE_ELF), SimulatorOptions{}));
  runner.start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(runner.post([released](LiveBoard&) { released.wait(); }));
  auto ran_late = std::make_shared<std::atomic<int>>(0);
  {
    int local = 7;
    const auto answer = runner.call<int>(
        [&local, ran_late](LiveBoard&) {
          ++*ran_late;
          return local;
        },
        50ms);
    EXPECT_FALSE(answer.has_value());
  }
  release.set_value();
  // The board has run its queue by the time a later call is answered.
  EXPECT_EQ(runner.call<int>([](LiveBoard&) { return 1; }, 5s), 1);
  EXPECT_EQ(*ran_late, 0);
  (void)runner.stop();
}

}  // namespace
}  // namespace velmo::sim::live
