// The live server against hostile pages and clients, on the loopback: spoofed hosts (DNS
// rebinding), uploads without a length, fragmented and forbidden WebSocket frames, a frame that
// announces a gigabyte, a hundred clients that never finish their headers, a save that fails,
// and a board that answers later than its caller waits.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "common/test-dir.h"
#include "live-fixture.h"

namespace velmo::sim::live {
namespace {

// Every form a DNS rebinding attack gives the Host, each with an Origin to match: the page, the
// WebSocket and the upload are refused alike.
TEST_F(LiveFixture, ASpoofedHostIsRefusedForPagesWebSocketsAndUploads) {
  const std::string p = std::to_string(port());
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1.evil.com", "127.evil.com:" + p, "127.0.0.1.nip.io:" + p,
                                "[::1].evil.com:" + p}) {
    std::string headers = "Host: " + host;
    headers += "\r\nOrigin: http://" + host + "\r\n";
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
  // (Pings the library answers itself; a long one is refused at the front door, below.)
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
