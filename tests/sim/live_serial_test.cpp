// The live page's serial console on the board's side: the command that carries a line's bytes
// and its strict reading, the bytes the board sent in each update (merged for a slow client and
// cut to the newest), the whole console for a page that just arrived, and the echo program of
// our own answering a line sent through the runner as the page sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "live/command.h"
#include "live/live-board.h"
#include "live/live-runner.h"

namespace velmo::sim::live {
namespace {

// The braces still pick the constructor that takes two iterators, since an iterator does not
// convert to a byte. The same goes for text_of below.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(LiveSerial, TheCommandCarriesOneToAQuarterKilobyteOfBytes) {
  // Includes 0 and 255, so the line is carried as raw bytes: a zero does not end it, and nothing
  // has to be valid text.
  const auto taken = parse_command(R"({"type":"serial","bytes":[104,105,13,0,255]})");
  ASSERT_TRUE(taken.command) << taken.error;
  EXPECT_EQ(std::get<SerialCommand>(*taken.command).bytes,
            (std::vector<std::uint8_t>{104, 105, 13, 0, 255}));
  // Exactly kMaxSerialBytes bytes, the most that is taken; the second refused message below has
  // one more.
  const std::string largest =
      nlohmann::json{{"type", "serial"}, {"bytes", std::vector<int>(kMaxSerialBytes, 65)}}.dump();
  EXPECT_TRUE(parse_command(largest).command);
  const struct {
    std::string message;
    const char* reason;
  } refused[] = {
      {R"({"type":"serial","bytes":[]})", "serial: bytes must be a list of 1 to 256 bytes"},
      {nlohmann::json{{"type", "serial"}, {"bytes", std::vector<int>(kMaxSerialBytes + 1, 65)}}
           .dump(),
       "serial: bytes must be a list of 1 to 256 bytes"},
      {R"({"type":"serial","bytes":"hi"})", "serial: bytes must be a list of 1 to 256 bytes"},
      {R"({"type":"serial","bytes":[256]})", "serial: each byte must be a whole number"},
      {R"({"type":"serial","bytes":[-1]})", "serial: each byte must be a whole number"},
      {R"({"type":"serial","bytes":[1.5]})", "serial: each byte must be a whole number"},
      {R"({"type":"serial"})", "serial takes bytes"},
      {R"({"type":"serial","bytes":[1],"text":"x"})", "serial takes bytes"},
  };
  for (const auto& r : refused) {
    const ParsedCommand parsed = parse_command(r.message);
    EXPECT_FALSE(parsed.command) << r.message;
    // Finding the reason at position 0 means the error starts with it, so the parser may add
    // detail after it. On a failure the whole error is printed.
    EXPECT_EQ(parsed.error.rfind(r.reason, 0), 0u) << r.message << ": " << parsed.error;
  }
}

TEST(LiveSerial, UpdatesAppendTheirBytesKeepTheNewestAndANewBootStartsAfresh) {
  LiveUpdate older;
  older.serial = bytes_of("hel");
  LiveUpdate newer;
  newer.serial = bytes_of("lo");
  merge_into(older, newer);
  EXPECT_EQ(text_of(older.serial), "hello");
  EXPECT_EQ(older.serial_dropped, 0u);

  LiveUpdate flood;
  // As many bytes as the console keeps, on top of the five of "hello", so exactly those five are
  // pushed out. The "y" at the end marks the newest byte, which has to survive.
  flood.serial.assign(kMaxSerialKept, 'x');
  flood.serial.back() = 'y';
  merge_into(older, flood);
  EXPECT_EQ(older.serial.size(), kMaxSerialKept);
  EXPECT_EQ(older.serial_dropped, 5u) << "the oldest went, and are counted";
  EXPECT_EQ(older.serial.back(), 'y');

  LiveUpdate reset;
  reset.new_boot = true;
  reset.serial = bytes_of("new");
  // A new boot throws away the old console and also its count of dropped bytes, which goes from 5
  // back to 0: a loss in the boot before says nothing about this one.
  merge_into(older, reset);
  EXPECT_EQ(text_of(older.serial), "new");
  EXPECT_EQ(older.serial_dropped, 0u);

  const nlohmann::json j = nlohmann::json::parse(to_json(older));
  EXPECT_EQ(j.at("serial"), "bmV3");  // base64 of "new"
  // A count of zero is left out of the message rather than sent.
  EXPECT_FALSE(j.contains("serial_dropped"));
  EXPECT_FALSE(nlohmann::json::parse(to_json(LiveUpdate{})).contains("serial"))
      << "an update without bytes says nothing of the console";
}

// The echo program has set up its port by 1 ms.
constexpr Ticks kSetUp = kTicksPerMs;
// A start bit, eight data bits and a stop bit make ten bits of 624 ticks each.
constexpr Ticks kCharacter = 6240;  // 8N1 at 115385 baud

TEST(LiveSerial, TheBoardsAnswerComesInTheUpdatesAndWholeForANewPage) {
  LiveBoard board(Image::load(VELMO_UART_ECHO_ELF), {});
  board.run_until(kSetUp);
  (void)board.collect();
  // Sent only after the set-up has run, since the program can receive nothing before its port is
  // ready.
  board.send_serial(bytes_of("ping"));
  std::string seen;
  // Steps of a third of a character make many updates carry no byte and no update carry a crowd of
  // them, so a byte lost or handed out twice would show in the joined text. The echo overlaps the
  // sending: four bytes need a little over five character times, and eight are allowed.
  for (Ticks t = kSetUp; t < kSetUp + 8 * kCharacter; t += kCharacter / 3) {
    board.run_until(t);
    seen += text_of(board.collect().serial);
  }
  EXPECT_EQ(seen, "ping") << "each byte once, as its stop bit ended";
  // The bytes were already handed out by collect(), yet a page that arrives now must see the
  // console from the start of the boot.
  EXPECT_EQ(text_of(board.full_state().serial), "ping");
  EXPECT_TRUE(board.collect().serial.empty()) << "a new page's state moves nothing";
  board.reset();
  // The reset starts board time again, so the same target covers the set-up of the second boot.
  board.run_until(kSetUp);
  const LiveUpdate after = board.collect();
  EXPECT_TRUE(after.new_boot);
  EXPECT_TRUE(after.serial.empty());
  // The kept console belongs to one boot, so "ping" must be gone from here as well.
  EXPECT_TRUE(board.full_state().serial.empty());
}

TEST(LiveSerial, ALineSentThroughTheRunnerIsEchoed) {
  // The board is handed over to the runner, and from then on the test reaches it only through
  // commands and the mailbox.
  auto board = std::make_unique<LiveBoard>(Image::load(VELMO_UART_ECHO_ELF), SimulatorOptions{});
  LiveRunner runner(std::move(board));
  const auto mailbox = std::make_shared<Mailbox>();
  // Attached before the start, so the mailbox is there from the first update on.
  ASSERT_TRUE(runner.attach(mailbox));
  runner.start();
  // No pacing, so the board gets well past its set-up during the short sleep below.
  ASSERT_EQ(runner.command(SpeedCommand{std::nullopt}), "");
  // After the program's set-up: the page sends when its user has typed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::optional<Command> line =
      parse_command(R"({"type":"serial","bytes":[104,105,13,10]})").command;
  ASSERT_TRUE(line);
  ASSERT_EQ(runner.command(*line), "");
  std::string seen;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The echo may be spread over several updates, so they are joined until all four bytes are
  // there. The deadline ends the loop if the board never answers.
  while (seen.size() < 4 && std::chrono::steady_clock::now() < end) {
    // Mail may hold notices and no update, so both are checked before the serial bytes are read.
    if (auto mail = mailbox->take(std::chrono::milliseconds(100)); mail && mail->update) {
      seen += text_of(mail->update->serial);
    }
  }
  EXPECT_EQ(seen, "hi\r\n");
  EXPECT_EQ(runner.stop(), "");
}

}  // namespace
}  // namespace velmo::sim::live
