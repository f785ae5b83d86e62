// The live board's plumbing without a board: what a page may send (and what is refused before the
// board sees it), how updates merge for a client that lags, what a mailbox keeps, and the pacing
// of board time against the wall clock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>

#include "live/command.h"
#include "live/live-update.h"
#include "live/mailbox.h"
#include "live/pacer.h"

namespace velmo::sim::live {
namespace {

// ---- Messages from a page ----

struct Refused {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  std::string message;
  // Compared with the parser's error as a whole, so a change of wording there has to be made here
  // too.
  std::string reason;
};

// A reset, which alone would be taken, padded with white space to `bytes` in all.
std::string padded_reset(std::size_t bytes) {
  // White space after a JSON value is legal, so the padding changes the length and nothing else.
  // `bytes` must be at least the 16 characters of the reset itself, because the subtraction below
  // is unsigned and would wrap.
  const std::string reset = R"({"type":"reset"})";
  return reset + std::string(bytes - reset.size(), ' ');
}

// The tail the parser adds after quoting the fault it could not read. UnknownFault puts the quoted
// word "melted" in front of it.
const std::string kFaultNames =
    "expected absent, nack-word, nack-data, nack:B[@T], bus-error:B[@T], arb-lost:B[@T], busy:K "
    "or sda-low (B, T and K counts)";
// Shared by 256 and -1, one step beyond each end of the range.
const std::string kAddress = "eeprom: address must be a whole number from 0 to 255";
// Covers a value that is too large (256) as well as one that is not whole (1.5).
const std::string kByte = "eeprom: each byte must be a whole number from 0 to 255";
// For numbers outside the range only. A factor that is text other than "max" gets a different
// reason, as SpeedText shows.
const std::string kSpeed = "speed: factor must be from 0.1 to 1000";
const std::string kChannel = "adc: channel must be a whole number from 0 to 7";
// Unlike the speed, volts given as text ("1.65V") get the same reason as volts out of range.
const std::string kVolts = "adc: volts must be a number from 0 to 3.6";

class RefusedMessage : public ::testing::TestWithParam<Refused> {};

// Both halves matter: a refused message must leave no command behind that a caller could run, and
// the reason must be the exact one expected.
TEST_P(RefusedMessage, IsRefusedWithItsReason) {
  const ParsedCommand parsed = parse_command(GetParam().message);
  EXPECT_FALSE(parsed.command.has_value());
  EXPECT_EQ(parsed.error, GetParam().reason);
}

// Each row breaks one rule, so the reason shows which check caught it. BytesRunPastEnd has a valid
// address and valid bytes: 255 is the last address, but two bytes would need 255 and 256. A
// missing field is reported by naming the fields the type takes, before any range is looked at.
// The lambda at the end turns the row's name into the test's suffix, so a failure reads
// Commands/RefusedMessage.IsRefusedWithItsReason/NotJson.
INSTANTIATE_TEST_SUITE_P(
    Commands, RefusedMessage,
    ::testing::Values(
        Refused{"NotJson", "reset", "not JSON"},
        Refused{"Truncated", R"({"type":"reset")", "not JSON"},
        Refused{"NotAnObject", R"(["reset"])", "not an object with a type"},
        Refused{"NoType", "{}", "not an object with a type"},
        Refused{"TypeNotText", R"({"type":1})", "not an object with a type"},
        Refused{"UnknownType", R"({"type":"format-disk"})", "unknown type"},
        Refused{"ExtraField", R"({"type":"reset","now":true})", "reset takes no fields"},
        Refused{"UnknownFault", R"({"type":"fault","fault":"melted"})",
                "fault: invalid EEPROM fault \"melted\": " + kFaultNames},
        Refused{"FaultNotText", R"({"type":"fault","fault":3})", "fault: fault text"},
        Refused{"AddressPastEnd", R"({"type":"eeprom","address":256,"bytes":[1]})", kAddress},
        Refused{"NegativeAddress", R"({"type":"eeprom","address":-1,"bytes":[1]})", kAddress},
        Refused{"NoAddress", R"({"type":"eeprom","bytes":[1]})", "eeprom takes address and bytes"},
        Refused{"BytesRunPastEnd", R"({"type":"eeprom","address":255,"bytes":[1,2]})",
                "eeprom: the bytes run past byte 255"},
        Refused{"ByteTooLarge", R"({"type":"eeprom","address":0,"bytes":[256]})", kByte},
        Refused{"ByteFraction", R"({"type":"eeprom","address":0,"bytes":[1.5]})", kByte},
        Refused{"NoBytes", R"({"type":"eeprom","address":0,"bytes":[]})",
                "eeprom: bytes must be a list of bytes"},
        Refused{"SpeedTooSlow", R"({"type":"speed","factor":0.01})", kSpeed},
        Refused{"SpeedTooFast", R"({"type":"speed","factor":1e9})", kSpeed},
        Refused{"SpeedText", R"({"type":"speed","factor":"fast"})",
                R"(speed: factor must be a number or "max")"},
        Refused{"NoFactor", R"({"type":"speed"})", "speed takes factor"},
        Refused{"PausedNotBool", R"({"type":"pause","paused":1})", "pause: paused"},
        Refused{"AdcChannel8", R"({"type":"adc","channel":8,"volts":1})", kChannel},
        Refused{"AdcChannelNegative", R"({"type":"adc","channel":-1,"volts":1})", kChannel},
        Refused{"AdcChannelFraction", R"({"type":"adc","channel":0.5,"volts":1})", kChannel},
        Refused{"AdcAboveRange", R"({"type":"adc","channel":0,"volts":3.61})", kVolts},
        Refused{"AdcNegative", R"({"type":"adc","channel":0,"volts":-0.1})", kVolts},
        Refused{"AdcVoltsText", R"({"type":"adc","channel":0,"volts":"1.65V"})", kVolts},
        Refused{"AdcNoVolts", R"({"type":"adc","channel":0})", "adc takes channel and volts"},
        // A message that would be taken but for its size.
        Refused{"Oversized", padded_reset(kMaxMessageBytes + 1),
                "message of " + std::to_string(kMaxMessageBytes + 1) + " bytes, more than " +
                    std::to_string(kMaxMessageBytes)}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// The other side of the Oversized row: exactly kMaxMessageBytes passes and one byte more is
// refused, which pins the limit as inclusive.
TEST(Commands, AMessageOfTheLargestSizeIsTaken) {
  const ParsedCommand largest = parse_command(padded_reset(kMaxMessageBytes));
  EXPECT_EQ(largest.error, "");
  EXPECT_TRUE(largest.command && std::holds_alternative<ResetCommand>(*largest.command));
}

TEST(Commands, WellFormedMessagesBecomeTheirCommands) {
  EXPECT_TRUE(std::holds_alternative<ResetCommand>(*parse_command(R"({"type":"reset"})").command));
  const auto fault = parse_command(R"({"type":"fault","fault":"absent"})").command;
  ASSERT_TRUE(fault.has_value());
  EXPECT_EQ(std::get<FaultCommand>(*fault).fault, I2cFault::absent());
  // "none" is a fault text as well: it gives the default I2cFault, which is how a page takes a
  // fault away again.
  const auto none = parse_command(R"({"type":"fault","fault":"none"})").command;
  EXPECT_EQ(std::get<FaultCommand>(*none).fault, I2cFault{});
  // The last place where two bytes fit: they fill 254 and 255. One address further is the
  // BytesRunPastEnd case above.
  const auto eeprom = parse_command(R"({"type":"eeprom","address":254,"bytes":[41,0]})").command;
  ASSERT_TRUE(eeprom.has_value());
  EXPECT_EQ(std::get<EepromCommand>(*eeprom).address, 254);
  EXPECT_EQ(std::get<EepromCommand>(*eeprom).bytes, (std::vector<std::uint8_t>{41, 0}));
  const auto max = parse_command(R"({"type":"speed","factor":"max"})").command;
  ASSERT_TRUE(max.has_value());
  // "max" becomes an empty factor rather than some large number; the pacer takes the same empty
  // value as no limit.
  EXPECT_FALSE(std::get<SpeedCommand>(*max).factor.has_value());
  // The slowest factor allowed is itself taken, while 0.01 is refused above.
  const auto slow = parse_command(R"({"type":"speed","factor":0.1})").command;
  ASSERT_TRUE(slow.has_value());
  EXPECT_DOUBLE_EQ(*std::get<SpeedCommand>(*slow).factor, 0.1);
  const auto pause = parse_command(R"({"type":"pause","paused":true})").command;
  ASSERT_TRUE(pause.has_value());
  EXPECT_TRUE(std::get<PauseCommand>(*pause).paused);
  // Volts arrive as a JSON number and leave as whole microvolts, so 1.65 has to give exactly
  // 1650000, with no rounding error left from the floating point. The rows also take both ends of
  // each range: channels 0 and 7, and 0 V and 3.6 V.
  for (const auto& [message, channel, microvolts] :
       {std::tuple{R"({"type":"adc","channel":0,"volts":1.65})", 0u, 1'650'000u},
        std::tuple{R"({"type":"adc","channel":7,"volts":3.6})", 7u, 3'600'000u},
        std::tuple{R"({"type":"adc","channel":3,"volts":0})", 3u, 0u}}) {
    const auto adc = parse_command(message).command;
    ASSERT_TRUE(adc.has_value()) << message;
    EXPECT_EQ(std::get<AnalogCommand>(*adc).channel, channel);
    EXPECT_EQ(std::get<AnalogCommand>(*adc).microvolts, microvolts) << message;
  }
}

// ---- Merging updates for a client that lags ----

LiveUpdate update_at(Ticks time, std::size_t spi_frames, std::uint8_t first = 0) {
  // Only the time and the SPI frames are filled in; panel, text and eeprom stay empty, which means
  // unchanged. The frames lie one tick apart and count up in mosi from `first`, so a test can tell
  // which of them survived a merge. update_at(200, 3, 2) gives frames at 200, 201 and 202 carrying
  // 2, 3 and 4.
  LiveUpdate u;
  u.time = time;
  for (std::size_t i = 0; i < spi_frames; ++i) {
    u.events.spi.push_back({.begin = time + i,
                            .end = time + i + 1,
                            .bit_time = 1,
                            .mosi = static_cast<std::uint8_t>(first + i),
                            .miso = 0xFF,
                            .cpol = true,
                            .cpha = true});
  }
  return u;
}

// Two kinds of field merge differently. Plain values such as time and led are overwritten by the
// newer update, while optional ones are replaced only if the newer update carries them.
TEST(UpdateMerge, NewestValuesWinAndOlderChangesStay) {
  LiveUpdate older = update_at(100, 2);
  older.panel = PanelBits{};
  older.panel->at(0) = 0x80;
  older.text = std::array<std::string, 4>{"old", "", "", ""};
  older.eeprom = Eeprom24xx::Memory{};
  older.led = true;
  // Numbered from 2 to follow the older update's frames 0 and 1, so the joined list must read 0 to
  // 4.
  LiveUpdate newer = update_at(200, 3, 2);
  newer.led = false;
  // The result is built in the first argument; the second is the newer one. Swapping them would
  // put old values over new ones.
  merge_into(older, newer);
  EXPECT_EQ(older.time, 200u);
  EXPECT_FALSE(older.led);
  ASSERT_TRUE(older.panel.has_value()) << "a panel change only the older update carries is kept";
  EXPECT_EQ(older.panel->at(0), 0x80);
  EXPECT_EQ(older.text->at(0), "old");
  EXPECT_TRUE(older.eeprom.has_value());
  ASSERT_EQ(older.events.spi.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(older.events.spi[i].mosi, i) << "in order";

  LiveUpdate newest = update_at(300, 0);
  // A blank panel that is present is a change to all zeros, not the same as no panel. It must wipe
  // the 0x80 set above.
  newest.panel = PanelBits{};
  merge_into(older, newest);
  EXPECT_EQ(older.panel->at(0), 0) << "the newer panel wins";
}

// The four kinds of event are kept in separate lists, so each needs its own append. One forgotten
// in the merge would lose its events without disturbing the others, hence a pair in every list,
// told apart by level, kind or value.
TEST(UpdateMerge, EveryChannelsEventsJoinInOrder) {
  LiveUpdate older = update_at(100, 1, 1);
  older.events.pins.push_back({100, 0x30, true});
  older.events.i2c.push_back({.kind = I2cEvent::Kind::Start, .begin = 100, .end = 101});
  older.events.lcd.push_back({100, 0xAF, false});
  LiveUpdate newer = update_at(200, 1, 2);
  newer.events.pins.push_back({200, 0x30, false});
  newer.events.i2c.push_back({.kind = I2cEvent::Kind::Stop, .begin = 200, .end = 201});
  newer.events.lcd.push_back({200, 0x55, true});
  merge_into(older, newer);
  const BusLog& e = older.events;
  ASSERT_EQ(e.pins.size(), 2u);
  EXPECT_TRUE(e.pins[0].level);
  EXPECT_FALSE(e.pins[1].level);
  ASSERT_EQ(e.i2c.size(), 2u);
  EXPECT_EQ(e.i2c[0].kind, I2cEvent::Kind::Start);
  EXPECT_EQ(e.i2c[1].kind, I2cEvent::Kind::Stop);
  ASSERT_EQ(e.spi.size(), 2u);
  EXPECT_EQ(e.spi[0].mosi, 1);
  EXPECT_EQ(e.spi[1].mosi, 2);
  ASSERT_EQ(e.lcd.size(), 2u);
  EXPECT_EQ(e.lcd[0].value, 0xAF);
  EXPECT_EQ(e.lcd[1].value, 0x55);
  EXPECT_EQ(older.events_dropped, 0u);
}

TEST(UpdateMerge, EventsAreCutToTheNewestAndTheCutIsCounted) {
  LiveUpdate merged = update_at(0, 6);
  // The last argument caps the events kept. Six and six make twelve, so a cap of 8 drops four:
  // frames 0 to 3 go, and 4 to 11 stay.
  merge_into(merged, update_at(10, 6, 6), 8);
  ASSERT_EQ(merged.events.spi.size(), 8u);
  EXPECT_EQ(merged.events.spi.front().mosi, 4) << "the oldest go";
  EXPECT_EQ(merged.events.spi.back().mosi, 11);
  EXPECT_EQ(merged.events_dropped, 4u);
}

// Board time starts again with a boot, here from 1000 back to 5. Joining the lists would put
// events of two boots on one time line, so the four older frames are discarded.
TEST(UpdateMerge, ANewBootStartsTheEventsAfresh) {
  LiveUpdate merged = update_at(1000, 4);
  LiveUpdate boot = update_at(5, 1, 9);
  boot.new_boot = true;
  merge_into(merged, boot);
  EXPECT_TRUE(merged.new_boot);
  ASSERT_EQ(merged.events.spi.size(), 1u);
  EXPECT_EQ(merged.events.spi[0].mosi, 9);
  // This update is not a boot itself, yet the flag has to outlast the merge. Without it the client
  // would add these events to the log of the boot before.
  merge_into(merged, update_at(10, 1, 10));
  EXPECT_TRUE(merged.new_boot) << "still a fresh log for the client that has not seen it";
  EXPECT_EQ(merged.events.spi.size(), 2u);
}

TEST(UpdateJson, CarriesThePanelBitsAndTheEvents) {
  LiveUpdate u = update_at(7, 1, 0xE2);
  u.panel = PanelBits{};
  u.panel->at(0) = 0xFF;
  u.events.pins.push_back({3, 0x30, true});
  const auto j = nlohmann::json::parse(to_json(u));
  EXPECT_EQ(j["type"], "update");
  // Base64 of the bytes FF 00 00. The first six bits are all ones, which is "/", the next six are
  // 110000, which is "w", and the zeros that follow are "A".
  EXPECT_EQ(j["panel"].get<std::string>().substr(0, 4), "/wAA");
  // Base64 writes each three bytes as four characters, so 1024 bytes take 342 groups, 1368
  // characters with the padding.
  EXPECT_EQ(j["panel"].get<std::string>().size(), 1368u);
  // Events travel as bare arrays, so the position is the meaning: the third entry of an SPI frame
  // is its mosi byte. A page reading them depends on this order.
  EXPECT_EQ(j["events"]["spi"][0][2], 0xE2);
  // The level goes out as the number 1; a JSON true would not compare equal to it.
  EXPECT_EQ(j["events"]["pins"][0], nlohmann::json::array({3, 0x30, 1}));
  EXPECT_FALSE(j.contains("eeprom")) << "unchanged: not sent";
}

// ---- Mailboxes ----

TEST(Mailbox, UpdatesWaitingForASlowClientMergeIntoOne) {
  // Room for 16 events, far fewer than the 400 frames about to be posted.
  Mailbox box(16);
  // Nobody takes in between, so the first post fills the empty box and each of the other 99 merges
  // into it, which is the count of coalesced updates below. The last one is stamped 99 * 10 = 990.
  for (int i = 0; i < 100; ++i) box.post(update_at(static_cast<Ticks>(i * 10), 4));
  auto mail = box.take(std::chrono::milliseconds(0));
  ASSERT_TRUE(mail && mail->update);
  EXPECT_EQ(mail->update->time, 990u);
  EXPECT_EQ(mail->update->events.spi.size(), 16u) << "bounded whatever the client's lag";
  // Each merge adds what it cut to the running count, so kept and dropped together account for all
  // 400 frames posted.
  EXPECT_EQ(mail->update->events_dropped, 400u - 16u);
  EXPECT_EQ(box.coalesced(), 99u);
  EXPECT_FALSE(box.take(std::chrono::milliseconds(0)).has_value()) << "taken: nothing left";
}

TEST(Mailbox, KeepsTheNewestNoticesOnly) {
  Mailbox box;
  // More than the box holds, so the early ones must go. The last text being "39" shows it is the
  // oldest that are dropped, not the latest refused.
  for (int i = 0; i < 40; ++i) box.notify(std::to_string(i));
  auto mail = box.take(std::chrono::milliseconds(0));
  ASSERT_TRUE(mail.has_value());
  ASSERT_EQ(mail->notices.size(), Mailbox::kMaxNotices);
  EXPECT_EQ(mail->notices.back(), "39");
}

TEST(Mailbox, CloseWakesAWaitingTakerAndDropsLaterPosts) {
  Mailbox box;
  // The short sleep gives the main thread time to be waiting in take() when the box is closed.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    box.close();
  });
  EXPECT_FALSE(box.take(std::chrono::seconds(30)).has_value());
  // A std::thread must be joined before it is destroyed, and the closer holds a reference to the
  // box.
  closer.join();
  box.post(update_at(1, 1));
  EXPECT_FALSE(box.take(std::chrono::milliseconds(0)).has_value());
}

// ---- Pacing ----

TEST(Pacer, BoardTimeFollowsTheWallClockAtTheSetSpeed) {
  // The pacer is handed every time point by its caller, so the test can invent them and needs no
  // sleeping.
  Pacer pacer;
  const auto t0 = Pacer::Clock::time_point{} + std::chrono::hours(1);
  // Ties board time 0 to wall time t0; targets are counted from this pair.
  pacer.rebase(0, t0);
  EXPECT_EQ(pacer.target(0, t0 + std::chrono::milliseconds(100)), 100 * kTicksPerMs);
  // A change of speed passes the present board and wall times, so the new factor applies from here
  // on only. The next 100 ms of wall time are worth 10 ms of board time: 100 + 10 = 110. Applied
  // from t0 it would give 20.
  pacer.set_speed(0.1, 100 * kTicksPerMs, t0 + std::chrono::milliseconds(100));
  EXPECT_EQ(pacer.target(100 * kTicksPerMs, t0 + std::chrono::milliseconds(200)),
            110 * kTicksPerMs);
  pacer.set_paused(true, 110 * kTicksPerMs, t0 + std::chrono::milliseconds(200));
  // While paused the target is the board's own time, however much wall time passes.
  EXPECT_EQ(pacer.target(110 * kTicksPerMs, t0 + std::chrono::seconds(5)), 110 * kTicksPerMs);
  pacer.set_speed(std::nullopt, 110 * kTicksPerMs, t0 + std::chrono::seconds(5));
  // Resuming also passes the present times, so the pause is not counted as time to make up.
  pacer.set_paused(false, 110 * kTicksPerMs, t0 + std::chrono::seconds(5));
  // No target at all means there is nothing to wait for: the board runs as fast as it can.
  EXPECT_FALSE(pacer.target(110 * kTicksPerMs, t0 + std::chrono::seconds(6)).has_value());
}

TEST(Pacer, ABoardThatFellBehindIsNotRushedToCatchUp) {
  Pacer pacer;
  const auto t0 = Pacer::Clock::time_point{} + std::chrono::hours(1);
  pacer.rebase(0, t0);
  // Ten seconds of wall time went by and the board is at 1 s: it may run ahead by the lag only.
  const auto target = pacer.target(kTicksPerSecond, t0 + std::chrono::seconds(10));
  ASSERT_TRUE(target.has_value());
  // The clock alone would ask for 10 s. The target is capped at 200 ms past the board's own time,
  // so 1.2 s, and the rest of the delay is forgiven; the next call counts from this new point.
  EXPECT_EQ(*target, kTicksPerSecond + 200 * kTicksPerMs);
  // And from there on it follows the clock again.
  EXPECT_EQ(pacer.target(*target, t0 + std::chrono::seconds(10) + std::chrono::milliseconds(50)),
            *target + 50 * kTicksPerMs);
}

TEST(Pacer, AResetStartsTheBoardsTimeAgain) {
  Pacer pacer;
  const auto t0 = Pacer::Clock::time_point{} + std::chrono::hours(1);
  pacer.rebase(5 * kTicksPerSecond, t0);
  // A board at 0 is behind the 5 s it was tied to, so the pacer ties the new time to this moment
  // instead of waiting for the old one.
  EXPECT_EQ(pacer.target(0, t0 + std::chrono::milliseconds(10)), 0u);
  // Ten milliseconds, not twenty: the count began at the previous call, not at t0.
  EXPECT_EQ(pacer.target(0, t0 + std::chrono::milliseconds(20)), 10 * kTicksPerMs);
}

}  // namespace
}  // namespace velmo::sim::live
