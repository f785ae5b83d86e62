#pragma once
// The live server on the loopback for its tests: the board running with a server in front of it
// and everything the server logged, a page as civetweb's WebSocket client, and a raw socket for
// pages and clients that misbehave.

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

inline Ticks board_time(Page& page) {
  const auto u = page.last_update();
  return u.is_object() ? u.value("time", Ticks{0}) : 0;
}

}  // namespace velmo::sim::live
