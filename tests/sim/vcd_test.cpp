/*
 * Checks the waveform file made from the bus logs in two ways: by parsing its value changes
 * directly, and by having sigrok decode it as a logic analyser capture. A builder lays bus steps
 * end to end on a tick cursor and yields a log; the log is turned into VCD text, and either the
 * edges or the decoded frames are compared with what was logged. Log times are ticks of 1/72 MHz
 * and the file counts nanoseconds, so 9 ticks make 125 ns and other counts can fall between whole
 * values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "board/wiring.h"
#include "common/test-dir.h"
#include "sigrok-decode.h"
#include "views/vcd.h"

namespace velmo::sim {
namespace {

using test::Frame;

// Bus steps laid end to end as the controllers make them, at a given SCL half period.
class LogBuilder {
 public:
  // Steps are placed at the cursor `t_`, and every call moves it on, so the order of calls is the
  // order on the bus.
  explicit LogBuilder(Ticks start) : t_(start) {}
  // `acked` is the ninth bit, whichever side sends it; `from_master` tells who drove the other
  // eight.
  void i2c(I2cEvent::Kind kind, std::uint8_t value = 0, bool acked = false,
           bool from_master = true) {
    const Ticks bit = half_ * 2;
    // As the controller times them: START SCLH, repeated START SCLL + 2 SCLH, byte 9 clocks,
    // STOP SCLL + SCLH.
    Ticks length = half_;
    // Low and high halves are equal here, so SCLL + 2 SCLH is three halves: 1080 ticks at 100 kHz,
    // where a byte takes 6480.
    if (kind == I2cEvent::Kind::RepeatedStart) length = 3 * half_;
    if (kind == I2cEvent::Kind::Byte) length = 9 * bit;
    if (kind == I2cEvent::Kind::Stop) length = bit;
    log.i2c.push_back({kind, t_, t_ + length, value, from_master, acked,
                       static_cast<std::uint32_t>(half_), static_cast<std::uint32_t>(half_)});
    // From 72'001 a START ends at 72'361 and the next step begins at 73'362.
    t_ += length + gap_;
  }
  void start() { i2c(I2cEvent::Kind::Start); }
  void restart() { i2c(I2cEvent::Kind::RepeatedStart); }
  void stop() { i2c(I2cEvent::Kind::Stop); }
  void send(std::uint8_t v, bool acked = true) { i2c(I2cEvent::Kind::Byte, v, acked); }
  void receive(std::uint8_t v, bool acked) { i2c(I2cEvent::Kind::Byte, v, acked, false); }
  // One LCD byte in its own chip-select frame, mode 3 at 100 kHz.
  void lcd(std::uint8_t mosi, std::uint8_t miso, bool data, bool selected = true) {
    // A0 settles first, chip select falls 50 ticks later, and the clock starts at 200. For a
    // cursor of 72'001 the byte runs from 72'201 to 77'961, select rises at 77'991, and the next
    // call starts at 78'261, so frames never overlap. Unselected, the chip select is left
    // untouched and stays high.
    log.pins.push_back({t_, kPinLcdA0, data});
    if (selected) log.pins.push_back({t_ + 50, kPinLcdCs, false});
    log.spi.push_back({.begin = t_ + 200,
                       .end = t_ + 200 + 8 * 720,
                       .bit_time = 720,
                       .mosi = mosi,
                       .miso = miso,
                       .cpol = true,
                       .cpha = true});
    if (selected) log.pins.push_back({t_ + 200 + 8 * 720 + 30, kPinLcdCs, true});
    t_ += 8 * 720 + 500;
  }
  void half_period(Ticks half) { half_ = half; }
  Ticks now() const { return t_; }

  BusLog log;

 private:
  Ticks t_;
  Ticks half_ = 360;  // 100 kHz
  Ticks gap_ = 1001;  // odd, so that steps start between whole nanoseconds
};

// The EEPROM sessions of one boot: a busy and a ready poll, a random read and a byte write.
BusLog eeprom_sessions() {
  // The address byte is refused in the first session, as by a device busy writing, and accepted in
  // the second. The read sets the address by a write, then turns round with a repeated START, and
  // its NACK on 0x2A comes from the master to end the read.
  LogBuilder b(72'001);
  b.start(), b.send(0xA0, false), b.stop();
  b.start(), b.send(0xA0), b.stop();
  b.start(), b.send(0xA0), b.send(0x00), b.restart(), b.send(0xA1), b.receive(0x2A, false),
      b.stop();
  b.start(), b.send(0xA0), b.send(0x00), b.send(0x2B), b.stop();
  return b.log;
}

std::string write_temp(const std::string& name, const std::string& text) {
  std::string path = (test::current_test_dir() / name).string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a decoder opens the path.
  std::ofstream(path) << text;
  return path;
}

// Value changes per signal name, in time order.
std::map<std::string, std::vector<std::pair<std::uint64_t, char>>> parse_changes(
    const std::string& vcd) {
  std::map<char, std::string> names;
  std::map<std::string, std::vector<std::pair<std::uint64_t, char>>> changes;
  std::istringstream in(vcd);
  std::string line;
  std::uint64_t now = 0;
  while (std::getline(in, line)) {
    // Only the first character of an identifier is kept, so this parser relies on one-character
    // identifiers, as does the length check on value lines below.
    if (line.starts_with("$var ")) {
      std::istringstream v(line);
      std::string kw, type, width, id, name;
      v >> kw >> type >> width >> id >> name;
      names[id[0]] = name;
    } else if (line.starts_with("#")) {
      const std::uint64_t t = std::stoull(line.substr(1));
      // Timestamps must rise strictly; a repeated time is let through only at 0, before anything
      // has moved.
      EXPECT_TRUE(t > now || (t == 0 && now == 0)) << "time goes back at " << line;
      now = t;
    } else if (line.size() == 2 && (line[0] == '0' || line[0] == '1')) {
      EXPECT_TRUE(names.count(line[1])) << "undeclared signal in " << line;
      changes[names[line[1]]].push_back({now, line[0]});
    }
  }
  return changes;
}

TEST(Vcd, DeclaresTheBoardPinsInNanoseconds) {
  // An end of 72'000'000 ticks is one second, which must appear as a last timestamp of
  // 1'000'000'000 even though the bus went quiet long before.
  const std::string vcd = to_vcd(eeprom_sessions(), {.end = 72'000'000});
  EXPECT_NE(vcd.find("$timescale 1 ns $end"), std::string::npos);
  const auto changes = parse_changes(vcd);
  for (const BoardPin& p : kBoardPins) {
    EXPECT_NE(vcd.find(" " + std::string(p.name) + " $end"), std::string::npos) << p.name;
    ASSERT_TRUE(changes.count(std::string(p.name))) << p.name << " has no initial value";
    // The first change of every board pin is a 1 at time 0, so a viewer knows all levels from the
    // start.
    EXPECT_EQ(changes.at(std::string(p.name)).front(), (std::pair<std::uint64_t, char>{0, '1'}));
  }
  EXPECT_TRUE(vcd.ends_with("#1000000000\n"));
}

TEST(Vcd, ClockEdgesLandExactlyAtTheProgrammedRate) {
  struct Case {
    Ticks half;        // SCLH = SCLL
    std::uint64_t ns;  // half period
  };
  // Half periods for 100 kHz, 400 kHz and 1 MHz. All are multiples of 9 ticks and so whole
  // nanoseconds: 90 * 125 / 9 = 1250. An edge rounded on its own account would show up as a wrong
  // spacing.
  for (const Case& c : {Case{360, 5000}, Case{90, 1250}, Case{36, 500}}) {
    SCOPED_TRACE(c.half);
    LogBuilder b(72'001);  // an odd start: the first edge falls between nanoseconds
    b.half_period(c.half);
    b.start(), b.send(0x55), b.stop();
    const auto scl = parse_changes(to_vcd(b.log)).at("SCL");
    // START's SCL fall, nine clocks, STOP's SCL rise: 1 + 18 + 1 edges after the initial level.
    ASSERT_EQ(scl.size(), 21u);
    // Entry 0 is the initial level, 1 the START's fall and 2 the byte's first rise. The loop stops
    // before entry 20, the STOP's rise, because the idle gaps between steps stretch the intervals
    // on either side of the byte.
    for (std::size_t i = 3; i + 1 < scl.size(); ++i) {  // from the byte's first rise
      EXPECT_EQ(scl[i].first - scl[i - 1].first, c.ns) << "edge " << i;
    }
  }
  LogBuilder b(72'001);
  b.lcd(0x5A, 0xFF, false);
  const auto sck = parse_changes(to_vcd(b.log)).at("SCK");
  // The initial high level plus two edges for each of 8 bits. The interval up to the first fall is
  // idle time, so the spacing is checked from entry 2: half of 720 ticks is 5000 ns.
  ASSERT_EQ(sck.size(), 17u);
  for (std::size_t i = 2; i < sck.size(); ++i) EXPECT_EQ(sck[i].first - sck[i - 1].first, 5000u);
}

TEST(Vcd, SigrokDecodesTheEepromSessionsAsLogged) {
  const BusLog log = eeprom_sessions();
  const std::string path = write_temp("eeprom.vcd", to_vcd(log));
  const std::vector<Frame> decoded = test::sigrok_i2c(path);
  const std::vector<Frame> logged = test::log_i2c(log);
  EXPECT_EQ(test::texts(decoded),
            "S 0xA0 NACK P S 0xA0 ACK P S 0xA0 ACK 0x00 ACK Sr 0xA1 ACK 0x2A NACK P "
            "S 0xA0 ACK 0x00 ACK 0x2B ACK P");
  // Equal sizes are asserted first because the loop indexes both lists.
  ASSERT_EQ(decoded.size(), logged.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_EQ(decoded[i].text, logged[i].text) << "frame " << i;
    // Times are compared as well as texts, so a file that decodes properly but is shifted in time
    // still fails.
    EXPECT_EQ(decoded[i].ns, logged[i].ns) << "frame " << i << " " << decoded[i].text;
  }
  const std::vector<std::string> ops = test::sigrok_eeprom_ops(path);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "Random access read (addr=00, 1 byte): 2A"),
            ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "Byte write (addr=00, 1 byte): 2B"), ops.end());
}

TEST(Vcd, SigrokDecodesSelectedSpiFramesInMode3) {
  LogBuilder b(72'001);
  b.lcd(0xE2, 0xFF, false);
  b.lcd(0x00, 0x81, true);
  b.lcd(0x3C, 0x00, true, /*selected=*/false);  // clocked with CS high: no device reads it
  b.lcd(0xFF, 0x5A, true);
  b.lcd(0x81, 0xA5, false);
  const std::string path = write_temp("spi.vcd", to_vcd(b.log));
  const std::vector<Frame> mosi = test::sigrok_spi_mosi(path);
  const std::vector<Frame> miso = test::sigrok_spi_miso(path);
  EXPECT_EQ(test::texts(mosi), "0xE2 0x00 0xFF 0x81");
  EXPECT_EQ(test::texts(miso), "0xFF 0x81 0x5A 0xA5");
  // The log holds five frames and four are decoded, so the expected list has to leave out the
  // unselected one too.
  const std::vector<Frame> logged = test::log_spi_mosi(b.log);
  ASSERT_EQ(mosi.size(), logged.size());
  for (std::size_t i = 0; i < mosi.size(); ++i) EXPECT_EQ(mosi[i].ns, logged[i].ns) << i;
}

TEST(Vcd, GpioLinesFollowThePinLogAndOtherPinsAreLeftOut) {
  BusLog log;
  // The entry at 2000 follows the one at 73'440, and its pin 0x27 is not on the board. LED falls
  // at 720 ticks, which is 10'000 ns.
  log.pins = {{720, kPinLed, false},
              {1440, kPinLcdReset, false},
              {73'440, kPinLcdReset, true},
              {2000, 0x27, false}};
  const auto changes = parse_changes(to_vcd(log));
  using Changes = std::vector<std::pair<std::uint64_t, char>>;
  EXPECT_EQ(changes.at("LED"), (Changes{{0, '1'}, {10'000, '0'}}));
  EXPECT_EQ(changes.at("LCD_RESET"), (Changes{{0, '1'}, {20'000, '0'}, {1'020'000, '1'}}));
  // As many signals as board pins: none is missing, even if it never moved, and pin 0x27 has added
  // none.
  EXPECT_EQ(changes.size(), kBoardPins.size());
}

}  // namespace
}  // namespace velmo::sim
