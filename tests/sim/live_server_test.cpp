// The live server on the loopback with real WebSocket clients (civetweb's own client, and raw
// sockets for pages that misbehave): every page gets updates, a page that never reads or that
// vanishes holds up nobody, malformed and oversized messages are refused and logged, requests
// from another origin or host are refused, and commands reach the board.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "live-fixture.h"

namespace velmo::sim::live {
namespace {

// Rates are taken as differences over the same stretch: each page's count and the board's time are
// read before and after the sleep, so whatever came while the pages were connecting does not help.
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
  // The time really elapsed, which can exceed two seconds on a busy machine; the board is held to
  // this and not to the nominal sleep.
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double board = static_cast<double>(board_time(*pages[0]) - start) / kTicksPerSecond;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // More than 20 in two seconds asks for about ten updates a second on each page, checked page
    // by page so that one starved page cannot hide behind the others.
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
  // Read before the commands go out, so that the reset can be recognised as exactly one boot
  // later.
  const unsigned boot = page.last_update()["boot"];
  ASSERT_TRUE(page.send(R"({"type":"fault","fault":"absent"})"));
  // Sent after the fault on purpose: the fault has to outlast the reset, which the wait below
  // checks.
  ASSERT_TRUE(page.send(R"({"type":"reset"})"));
  EXPECT_TRUE(page.wait_for([&] {
    // One copy is used for both tests, so the boot and the fault are known to come from the same
    // update.
    const auto u = page.last_update();
    return u["boot"] == boot + 1 && u["fault"] == "absent";
  }));
  ASSERT_TRUE(page.send(R"({"type":"pause","paused":true})"));
  EXPECT_TRUE(page.wait_for([&] { return page.last_update()["paused"] == true; }));
  // Read only after an update has said the board is paused; any earlier, the time could still move
  // on and the comparison below would fail.
  const Ticks paused_at = board_time(page);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(board_time(page), paused_at);
}

TEST_F(LiveFixture, MalformedMessagesAreAnsweredAndLoggedOversizedOnesClose) {
  Page page(port());
  ASSERT_TRUE(page.wait_for([&] { return page.updates() > 0; }));
  ASSERT_TRUE(page.send("reset please"));
  // Valid JSON, but 999 does not fit in a byte, so it fails at a later check than the message
  // before it.
  ASSERT_TRUE(page.send(R"({"type":"eeprom","address":0,"bytes":[999]})"));
  // Waits for the answer to the second message; the answer to the first must then be there
  // already, as the next check expects.
  EXPECT_TRUE(page.wait_for([&] { return page.errors().find("eeprom") != std::string::npos; }))
      << page.errors();
  EXPECT_NE(page.errors().find("not JSON"), std::string::npos) << page.errors();
  // A message that is merely wrong costs the page an answer, not its connection. Only the
  // oversized one below does that.
  EXPECT_FALSE(page.closed());
  EXPECT_NE(log().find("refused a message: not JSON"), std::string::npos) << log();

  // The server closes the connection as soon as the frame's header says how long it is, so the
  // write of the rest may fail: what counts is that the page is closed and the refusal logged.
  (void)page.send(std::string(kMaxMessageBytes + 1, ' '));
  EXPECT_TRUE(page.wait_for([&] { return page.closed(); }));
  EXPECT_TRUE(page.wait_for([&] { return server_->clients() == 0; }));
  EXPECT_NE(log().find("bytes in one message"), std::string::npos) << log();
  // The two malformed messages and the oversized one.
  EXPECT_GE(server_->messages_refused(), 3u);
}

TEST_F(LiveFixture, APageThatVanishesIsDroppedAndTheOthersGoOn) {
  Page steady(port());
  {
    RawSocket gone(port());
    ASSERT_EQ(gone.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
    // Waits until the server counts both pages; otherwise the drop to one below could be met
    // before the second had ever been counted.
    ASSERT_TRUE(steady.wait_for([&] { return server_->clients() == 2; }));
    gone.close_now();
  }
  // A longer limit than the other waits, as the server has to notice the loss by itself.
  EXPECT_TRUE(steady.wait_for([&] { return server_->clients() == 1; }, 15s));
  const auto before = steady.updates();
  EXPECT_TRUE(steady.wait_for([&] { return steady.updates() > before + 10; }));
}

TEST_F(LiveFixture, APageThatNeverReadsHoldsUpNobody) {
  // Takes the upgrade and then reads nothing more, though the connection stays open for the whole
  // test.
  RawSocket stuck(port());
  ASSERT_EQ(stuck.request(RawSocket::upgrade(port())), "HTTP/1.1 101 Switching Protocols");
  Page steady(port());
  ASSERT_TRUE(steady.wait_for([&] { return steady.updates() > 0; }));
  // Long enough for the stuck page's socket buffers to fill with updates it does not read.
  const Ticks start = board_time(steady);
  const auto before = steady.updates();
  std::this_thread::sleep_for(3s);
  // More than 60 updates in three seconds, about 20 a second, which a sender blocked on the stuck
  // socket would not reach.
  EXPECT_GT(steady.updates() - before, 60u);
  // The board itself must go on too: at least one second of its time in three of wall time.
  EXPECT_GT(board_time(steady) - start, kTicksPerSecond);
}

TEST_F(LiveFixture, RequestsFromAnotherOriginOrHostAreRefused) {
  {
    RawSocket s(port());
    // The origin is what differs here, so the upgrade must not go through; which refusal comes
    // back is left open.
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
    // The counterpart to the refusals: the same plain request with the server's own host and port
    // is served.
    EXPECT_EQ(s.request("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n"),
              "HTTP/1.1 200 OK");
  }
  EXPECT_NE(log().find("another host or origin"), std::string::npos) << log();
}

TEST_F(LiveFixture, AnImageThatIsNoImageIsRefusedWithTheLoadersMessage) {
  RawSocket s(port());
  const std::string body = "this is not firmware";
  // The origin and host are the page's own, so the refusal is about the content: the length is
  // right and the body arrives whole, but it is no image.
  EXPECT_EQ(s.request("POST /image?name=../../x.bin HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
            "HTTP/1.1 400 Bad Request");
  EXPECT_NE(log().find("refused an image"), std::string::npos) << log();
  RawSocket big(port());
  // Only the length is announced and no body follows, so the answer has to come from the header
  // alone. A server that waited for the body first would never reply.
  EXPECT_EQ(big.request("POST /image HTTP/1.1\r\n" + RawSocket::own_page(port()) +
                        "Content-Length: 999999999\r\n\r\n"),
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(LiveFixture, ANewImageIsTakenAndTheBoardBootsIt) {
  Page page(port());
  ASSERT_TRUE(page.wait_for([&] { return page.updates() > 0; }));
  const unsigned boot = page.last_update()["boot"];
  // Binary mode keeps the bytes as they are on every platform; the length announced below is that
  // of this string.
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
    // Both are needed: the board before may also have been in its first boot, so the number alone
    // would not prove the change, and the name alone would not prove that the count began again.
    return u["image"] == "again.elf" && u["boot"] == 1;
  })) << page.last_update()["image"]
      << " was boot " << boot;
}

TEST_F(LiveFixture, TheVcdOfAStretchOfTheBootHasTheBoardSignals) {
  Page page(port());
  // The stretch asked for ends at 110 ms, so by 200 ms it lies well in the past and is fully
  // recorded.
  ASSERT_TRUE(page.wait_for([&] { return board_time(page) > 200 * kTicksPerMs; }));
  const unsigned boot = page.last_update()["boot"];
  RawSocket s(port());
  // The stretch is given in ticks of board time within one boot, which is why the boot number goes
  // along.
  const std::string reply = s.exchange(
      "GET /vcd?boot=" + std::to_string(boot) + "&from=" + std::to_string(100 * kTicksPerMs) +
      "&to=" + std::to_string(110 * kTicksPerMs) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK")) << reply.substr(0, 200);
  for (const char* name : {"LED", "LCD_CS", "SCK", "MOSI", "SCL", "SDA"}) {
    // In a VCD header a signal is declared on a line that ends with its name and $end, so this
    // finds the declaration and not a chance mention.
    EXPECT_NE(reply.find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  // Time stamps count from the start of the stretch, not of the boot: the 10 ms from 100 to 110
  // are 10000000 ns.
  EXPECT_NE(reply.find("\n#10000000\n"), std::string::npos) << "runs to the stretch's end";
  RawSocket old(port());
  // A boot that has not happened yet has no recording, so the request is answered as not found and
  // not with an empty file.
  EXPECT_TRUE(old.exchange("GET /vcd?boot=" + std::to_string(boot + 5) +
                           "&from=0&to=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                  .starts_with("HTTP/1.1 404"));
}

}  // namespace
}  // namespace velmo::sim::live
