// velmo-sim --gdb from the outside, with a small client of the test's own over TCP: the
// acknowledgements, answers to what is wrong or unknown, Ctrl-C while the image idles, one
// client at a time, and a server that outlives a client that vanishes mid-run.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "common/test-dir.h"
#include "gdb-process.h"
#include "gdb/rsp-framing.h"

namespace velmo::sim::test {
namespace {

using namespace std::chrono_literals;

class GdbServer : public testing::Test {
 protected:
  GdbServer() : server_({VELMO_FIRMWARE_ELF, "--gdb", "0"}, current_test_dir() / "server.log") {
    port_ = server_.port();
  }
  ServerProcess server_;
  std::uint16_t port_ = 0;
};

TEST_F(GdbServer, AnswersBadChecksumsUnknownPacketsAndWhatIsOutOfBounds) {
  ASSERT_NE(port_, 0) << server_.output();
  EXPECT_NE(server_.output().find("listening on 127.0.0.1:"), std::string::npos);
  RspClient client(port_);
  client.send_raw("$g#00");
  EXPECT_EQ(client.receive(2s), "-");
  EXPECT_EQ(client.ask("qSupported:swbreak+"), client.ask("qSupported:swbreak+"));
  EXPECT_EQ(client.ask("vMustReplyEmpty"), "");
  EXPECT_EQ(client.ask("jUnknownPacket"), "");
  EXPECT_EQ(client.ask("m20000000,4"), "E01");
  EXPECT_EQ(client.ask("m0,100000"), "E01");
  EXPECT_EQ(client.ask(std::string(gdb::kMaxPacketData + 100, 'M')), "E01");
  // A reply that GDB asks again for comes again.
  client.send_raw(gdb::frame_packet("qC"));
  EXPECT_EQ(client.next_packet(), "QC1");
  client.send_raw("-");
  EXPECT_EQ(client.next_packet(), "QC1");
  client.send_raw("+");
  // No acknowledgements after QStartNoAckMode.
  EXPECT_EQ(client.ask("QStartNoAckMode"), "OK");
  client.send_raw(gdb::frame_packet("qC"));
  EXPECT_EQ(client.receive(2s), gdb::frame_packet("QC1"));
}

TEST_F(GdbServer, CtrlCStopsTheIdlingImageWithSigint) {
  ASSERT_NE(port_, 0) << server_.output();
  RspClient client(port_);
  client.send_raw(gdb::frame_packet("c"));
  EXPECT_EQ(client.receive(2s), "+");
  // The boot takes some 1.5 s of board time, paced to the host's clock: by 2.5 s it idles.
  std::this_thread::sleep_for(2500ms);
  client.send_raw("\x03");
  EXPECT_EQ(client.next_packet(), "T02thread:1;");
  client.send_raw("+");
  const double ms = std::stod(client.monitor("time"));
  EXPECT_GT(ms, 1500.0) << "the board was past its boot";
  EXPECT_LT(ms, 10000.0) << "board time keeps to the host's clock";
}

TEST_F(GdbServer, ASecondClientIsRefusedAndTheFirstGoesOn) {
  ASSERT_NE(port_, 0) << server_.output();
  RspClient first(port_);
  EXPECT_EQ(first.ask("qC"), "QC1");
  RspClient second(port_);
  bool closed = false;
  const std::string refusal = second.receive(5s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(refusal.substr(0, 3), "$E.") << refusal;
  EXPECT_NE(refusal.find("another debugger"), std::string::npos) << refusal;
  EXPECT_EQ(first.ask("qC"), "QC1");
  EXPECT_EQ(first.ask("m0,4").size(), 8u);
}

TEST_F(GdbServer, AClientThatVanishesMidRunLeavesTheServerForTheNext) {
  ASSERT_NE(port_, 0) << server_.output();
  {
    RspClient client(port_);
    client.send_raw(gdb::frame_packet("c"));
    EXPECT_EQ(client.receive(2s), "+");
    std::this_thread::sleep_for(100ms);
  }  // closed while the board runs
  std::this_thread::sleep_for(100ms);
  RspClient next(port_);
  EXPECT_EQ(next.ask("?"), "T05thread:1;");
  EXPECT_EQ(next.ask("qC"), "QC1");
  EXPECT_NE(server_.output().find("closed the connection"), std::string::npos);
}

// A seek into the far future would run the board for hours inside one packet: it is refused at
// once, with the reason, and the server answers the next packet.
TEST_F(GdbServer, ASeekFarPastThePresentIsRefusedAtOnce) {
  ASSERT_NE(port_, 0) << server_.output();
  RspClient client(port_);
  struct Seek {
    const char* target;
    const char* reason;
  };
  for (const Seek& seek : {Seek{"9999999s", "more than 10000 ms past"},
                           Seek{"99999999999", "past the history's end"}}) {
    const auto begin = std::chrono::steady_clock::now();
    const std::string answer = client.monitor(std::string("seek ") + seek.target);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_NE(answer.find(seek.reason), std::string::npos) << answer;
    EXPECT_LT(took, 2s) << seek.target;
    RecordProperty(std::string("seek_ms_") + seek.target,
                   std::to_string(std::chrono::duration<double, std::milli>(took).count()));
  }
  EXPECT_EQ(client.ask("qC"), "QC1");
}

// A client that sends 3000 reads and takes none of the replies: the server drops it once a reply
// has waited past the send deadline, and the next client is served.
TEST_F(GdbServer, AClientThatNeverReadsIsDroppedAndTheNextIsServed) {
  ASSERT_NE(port_, 0) << server_.output();
  RspClient stuck(port_);
  std::string reads;
  for (int i = 0; i < 3000; ++i) reads += gdb::frame_packet("m0,2000");
  std::thread sender([&] { stuck.send_raw(reads); });
  bool served = false;
  for (int attempt = 0; attempt < 50 && !served; ++attempt) {
    std::this_thread::sleep_for(200ms);
    RspClient next(port_);
    served = next.ask("qC") == "QC1";
  }
  EXPECT_TRUE(served) << server_.output();
  stuck.close();
  sender.join();
  EXPECT_NE(server_.output().find("broke"), std::string::npos) << server_.output();
}

// A client that has just closed is seen gone before the next one is judged, however fast the
// next one comes.
TEST_F(GdbServer, RapidReconnectsAreAllServed) {
  ASSERT_NE(port_, 0) << server_.output();
  int refused = 0;
  for (int i = 0; i < 500; ++i) {
    RspClient client(port_);
    if (client.ask("qC") != "QC1") ++refused;
  }
  EXPECT_EQ(refused, 0);
}

TEST(GdbServerEnd, SigtermEndsTheServerWithTheEepromFileSaved) {
  const TestDir& dir = current_test_dir();
  const std::filesystem::path eeprom = dir / "eeprom.bin";
  ServerProcess server({VELMO_FIRMWARE_ELF, "--gdb", "0", "--eeprom", eeprom.string()},
                       dir / "server.log");
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.output();
  RspClient client(port);
  // The monitor's write, then the firmware's own: the erased count (0xFF) plus one.
  EXPECT_EQ(client.monitor("eeprom 1 0x42"), "01: 42\n");
  client.send_raw(gdb::frame_packet("c"));
  EXPECT_EQ(client.receive(2s), "+");
  std::this_thread::sleep_for(400ms);  // the count is stored some 100 ms into the boot
  client.send_raw("\x03");
  EXPECT_EQ(client.next_packet(), "T02thread:1;");
  EXPECT_EQ(server.terminate(), 0) << server.output();
  std::ifstream in(eeprom, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0x42);
  EXPECT_NE(server.output().find("stopped by signal"), std::string::npos) << server.output();
}

// ---- Long work inside one packet: a reverse run or a seek replays the history in slices and
// the server looks at Ctrl-C, a newcomer and its signals between them ----

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Some `seeks` times 9.9 s of board time (a seek goes at most 10 s past the present) run in a
// few host milliseconds each, so that the history behind the board is long to replay. A
// breakpoint where no code runs makes a reverse-continue search all of it.
void make_long_history(RspClient& client, int seeks) {
  for (int i = 0; i < seeks; ++i) {
    const double now = std::stod(client.monitor("time"));
    ASSERT_EQ(client.monitor("seek " + std::to_string(now + 9900.0) + "ms").find("seek:"),
              std::string::npos);
  }
  ASSERT_EQ(client.ask("Z1,1ffc,2"), "OK");
}

constexpr int kLongHistorySeeks = 20;  // some 200 s of board time, seconds of host time to replay

TEST_F(GdbServer, CtrlCInterruptsAReverseContinueWhereTheBoardThenStands) {
  ASSERT_NE(port_, 0) << server_.output();
  RspClient client(port_);
  make_long_history(client, kLongHistorySeeks);
  const double present = std::stod(client.monitor("time"));
  client.send_raw(gdb::frame_packet("bc"));
  EXPECT_EQ(client.receive(2s), "+");
  std::this_thread::sleep_for(30ms);
  const Clock::time_point sent = Clock::now();
  client.send_raw("\x03");
  // A SIGINT stop, not the end of the history that an uninterrupted search reaches.
  EXPECT_EQ(client.next_packet(), "T02thread:1;");
  const double answer_ms = ms_since(sent);
  client.send_raw("+");
  EXPECT_LT(answer_ms, 1000.0);
  RecordProperty("ctrl_c_answer_ms", std::to_string(answer_ms));
  // The board stands in the history's past, between its start and the present.
  const std::string when = client.monitor("when");
  EXPECT_NE(when.find("(in the past)"), std::string::npos) << when;
  const double at = std::stod(client.monitor("time"));
  EXPECT_GT(at, 0.0);
  EXPECT_LT(at, present);
  // And the session goes on: forward to the present again.
  const std::string back = client.monitor("seek " + std::to_string(present) + "ms");
  EXPECT_EQ(back.find("seek:"), std::string::npos) << back;
}

TEST_F(GdbServer, ASecondClientIsRefusedWhileALongSeekRuns) {
  ASSERT_NE(port_, 0) << server_.output();
  RspClient first(port_);
  make_long_history(first, kLongHistorySeeks);
  const std::string present = first.monitor("when");
  const std::string count = present.substr(15, present.find(',') - 15);  // "at instruction N,"
  ASSERT_EQ(first.monitor("seek 0").find("seek:"), std::string::npos);
  // Back to the present replays the whole history forward.
  first.send_raw(gdb::frame_packet("qRcmd," + gdb::to_hex("seek " + count)));
  EXPECT_EQ(first.receive(2s), "+");
  std::this_thread::sleep_for(20ms);
  const Clock::time_point connected = Clock::now();
  RspClient second(port_);
  bool closed = false;
  const std::string refusal = second.receive(5s, &closed);
  const double refusal_ms = ms_since(connected);
  EXPECT_TRUE(closed);
  EXPECT_NE(refusal.find("another debugger"), std::string::npos) << refusal;
  EXPECT_LT(refusal_ms, 1000.0);
  RecordProperty("second_client_refusal_ms", std::to_string(refusal_ms));
  // The seek was not disturbed: it reaches the present.
  const std::string reply = first.next_packet();
  first.send_raw("+");
  EXPECT_EQ(reply.substr(0, 1), "O") << reply;
  const auto text = gdb::from_hex(std::string_view(reply).substr(1));
  ASSERT_TRUE(text);
  EXPECT_EQ(std::string(text->begin(), text->end()).rfind("at instruction " + count + ",", 0), 0u)
      << reply;
}

TEST(GdbServerEnd, SigtermDuringALongReverseRunEndsTheServerWithTheEepromFileSaved) {
  const TestDir& dir = current_test_dir();
  const std::filesystem::path eeprom = dir / "eeprom.bin";
  ServerProcess server({VELMO_FIRMWARE_ELF, "--gdb", "0", "--eeprom", eeprom.string()},
                       dir / "server.log");
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0) << server.output();
  RspClient client(port);
  EXPECT_EQ(client.monitor("eeprom 1 0x42"), "01: 42\n");
  make_long_history(client, kLongHistorySeeks);
  client.send_raw(gdb::frame_packet("bc"));
  EXPECT_EQ(client.receive(2s), "+");
  std::this_thread::sleep_for(30ms);
  const Clock::time_point sent = Clock::now();
  EXPECT_EQ(server.terminate(), 0) << server.output();
  const double end_ms = ms_since(sent);
  RecordProperty("sigterm_end_ms", std::to_string(end_ms));
  EXPECT_LT(end_ms, 1000.0);
  // The reverse run was cut short where it stood (a SIGINT stop), not searched to its end.
  bool closed = false;
  const std::string rest = client.receive(2s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(rest.find("$T02thread:1;"), std::string::npos) << rest;
  std::ifstream in(eeprom, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes[1], 0x42);
  EXPECT_NE(server.output().find("stopped by signal"), std::string::npos) << server.output();
}

TEST(GdbServerOptions, RefusesAddressesThatAreNotAndWarnsOffLoopback) {
  const TestDir& dir = current_test_dir();
  std::string output;
  for (const char* bad : {"70000", "host:1", "1.2.3:4", "-1", "12x", "1.2.3.4:"}) {
    EXPECT_EQ(run_program({VELMO_SIM_CLI, VELMO_FIRMWARE_ELF, "--gdb", bad}, dir / "bad.log",
                          output, 20s),
              2)
        << bad << ": " << output;
    EXPECT_NE(output.find("--gdb"), std::string::npos) << output;
  }
  ServerProcess open_server({VELMO_FIRMWARE_ELF, "--gdb", "0.0.0.0:0", "--gdb-once"},
                            dir / "open.log");
  const std::uint16_t port = open_server.port();
  ASSERT_NE(port, 0) << open_server.output();
  EXPECT_NE(open_server.output().find("warning"), std::string::npos) << open_server.output();
  {
    RspClient client(port);
    client.send_raw(gdb::frame_packet("k"));
  }
  EXPECT_EQ(open_server.wait_exit(10s), 0) << "--gdb-once ends with its first client";
}

}  // namespace
}  // namespace velmo::sim::test
