// The EEPROM's three parts: the 24xx device, the fault injector in front of it, and the file that
// keeps its contents.

#include "models/eeprom-24xx.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/eeprom-file.h"
#include "models/i2c-fault.h"

namespace velmo::sim {
namespace {

// The part as the board puts it together: the device with its contents from the file (when
// there is one), saving to it after each write cycle, and the fault injector in front.
class Part final : public I2cTarget {
 public:
  // Members are built in declaration order, and this list relies on it: store_ first, so that
  // device_ can take its initial contents, then bus_, which is given the finished device. An empty
  // path leaves store_ empty, so nothing is loaded or saved.
  Part(Scheduler& scheduler, I2cFault fault, const std::filesystem::path& file)
      : store_(file.empty() ? std::nullopt : std::optional<EepromFile>(EepromFile(file))),
        device_(scheduler, store_ ? std::optional(store_->initial()) : std::nullopt),
        bus_(device_, fault) {
    // The callback holds `this`, so a Part must stay at the address it was built at; the
    // unique_ptr from make() can move without moving the Part.
    device_.on_stored = [this](const Eeprom24xx::Memory& m) {
      if (store_) store_->save(m);
    };
  }
  void start() override { bus_.start(); }
  // Bus events enter through the injector, so the acknowledge a test sees is the injector's
  // answer, not necessarily the device's.
  bool address(std::uint8_t a, bool read) override { return bus_.address(a, read); }
  bool write(std::uint8_t byte) override { return bus_.write(byte); }
  std::uint8_t read(bool acks) override { return bus_.read(acks); }
  void stop() override { bus_.stop(); }
  void board_reset() {
    device_.board_reset();
    bus_.board_reset();
  }
  // From here on the calls go past the injector, so a test sees the device's own state even while
  // a fault refuses the bus.
  void finish() { device_.finish(); }
  bool busy() const { return device_.busy(); }
  std::uint8_t address_counter() const { return device_.address_counter(); }
  unsigned write_cycles_completed() const { return device_.write_cycles_completed(); }
  Eeprom24xx::Memory& memory() { return device_.memory(); }
  std::string save_error() const { return store_ ? store_->error() : std::string(); }

 private:
  // Keep this order: destruction runs backwards, so the device goes before the store that its
  // callback uses.
  std::optional<EepromFile> store_;
  Eeprom24xx device_;
  I2cFaultInjector bus_;
};

// Drives the part through its bus events, as the controller would.
class Eeprom24xxTest : public ::testing::Test {
 protected:
  std::unique_ptr<Part> make(I2cFault fault = {}, const std::filesystem::path& file = {}) {
    return std::make_unique<Part>(scheduler, fault, file);
  }
  // Sends the address byte alone, so it writes nothing. The injector still counts it as a
  // transfer, which the fault cases below depend on.
  static bool poll(I2cTarget& e) {
    e.start();
    const bool ack = e.address(0x50, false);
    e.stop();
    return ack;
  }
  // The stop starts the write cycle, so on return the data is not yet in the array. A failed
  // ASSERT leaves this helper but not the calling test, and the stop is then not sent.
  static void write_bytes(I2cTarget& e, std::uint8_t word, const std::vector<std::uint8_t>& data) {
    e.start();
    ASSERT_TRUE(e.address(0x50, false));
    ASSERT_TRUE(e.write(word));
    for (std::uint8_t b : data) ASSERT_TRUE(e.write(b));
    e.stop();
  }
  // A write transfer without data sets the address counter, then a second start with no stop
  // between turns to reading. EXPECT stands here because ASSERT needs a function that returns
  // void.
  static std::uint8_t random_read(I2cTarget& e, std::uint8_t word) {
    e.start();
    EXPECT_TRUE(e.address(0x50, false));
    EXPECT_TRUE(e.write(word));
    e.start();
    EXPECT_TRUE(e.address(0x50, true));
    const std::uint8_t b = e.read(false);
    e.stop();
    return b;
  }

  Scheduler scheduler;
};

TEST_F(Eeprom24xxTest, WriteCycleNacksTheAddressForFiveMillisecondsThenStoresTheByte) {
  auto e = make();
  write_bytes(*e, 0x00, {0x05});
  // The helpers do not advance the scheduler, so this is still the time of the stop, from which
  // the cycle is measured.
  const Ticks stop = scheduler.now();
  EXPECT_TRUE(e->busy());
  EXPECT_EQ(e->memory()[0], 0xFF) << "the byte reaches the array at the end of the cycle";
  scheduler.advance_to(stop + Eeprom24xx::kWriteCycle - 1);
  EXPECT_FALSE(poll(*e));
  scheduler.advance_to(stop + Eeprom24xx::kWriteCycle);
  EXPECT_TRUE(poll(*e));
  EXPECT_EQ(e->memory()[0], 0x05);
  EXPECT_EQ(random_read(*e, 0x00), 0x05);
}

TEST_F(Eeprom24xxTest, WordAddressWithoutDataStartsNoWriteCycle) {
  auto e = make();
  e->start();
  ASSERT_TRUE(e->address(0x50, false));
  ASSERT_TRUE(e->write(0x30));
  e->stop();
  EXPECT_FALSE(e->busy());
  EXPECT_EQ(e->address_counter(), 0x30);
}

TEST_F(Eeprom24xxTest, OtherDeviceAddressesAreNotAcknowledged) {
  auto e = make();
  e->start();
  EXPECT_FALSE(e->address(0x51, false));
  EXPECT_FALSE(e->write(0x00)) << "not addressed: stays off the bus";
  e->stop();
}

TEST_F(Eeprom24xxTest, CurrentAddressAndSequentialReadsWrapOverTheArray) {
  auto e = make();
  // Set up directly in the array, without write cycles. The random read of 0xFE leaves the counter
  // at 0xFF, so the next transfer reads 2 there, wraps to 0x00 and reads 3.
  e->memory()[0xFE] = 1;
  e->memory()[0xFF] = 2;
  e->memory()[0x00] = 3;
  EXPECT_EQ(random_read(*e, 0xFE), 1);
  EXPECT_EQ(e->address_counter(), 0xFF);
  e->start();
  ASSERT_TRUE(e->address(0x50, true));  // current-address read, then sequential
  EXPECT_EQ(e->read(true), 2);
  EXPECT_EQ(e->read(false), 3);
  e->stop();
}

TEST_F(Eeprom24xxTest, PageWriteWrapsWithinItsEightBytePage) {
  auto e = make();
  std::vector<std::uint8_t> data;
  data.reserve(9);
  // Byte i is 0x10 + i: 0x10 goes to 0x2E, 0x11 to 0x2F, 0x12 to 0x28, 0x17 to 0x2D, and 0x18 to
  // 0x2E once more.
  for (int i = 0; i < 9; ++i) data.push_back(static_cast<std::uint8_t>(0x10 + i));
  write_bytes(*e, 0x2E, data);  // page 0x28-0x2F: 0x2E, 0x2F, 0x28 ... 0x2D, 0x2E again
  scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
  EXPECT_EQ(e->memory()[0x2E], 0x18) << "the 9th byte overwrote the first";
  EXPECT_EQ(e->memory()[0x2F], 0x11);
  EXPECT_EQ(e->memory()[0x28], 0x12);
  EXPECT_EQ(e->memory()[0x2D], 0x17);
  EXPECT_EQ(e->memory()[0x27], 0xFF) << "the page before is untouched";
  EXPECT_EQ(e->memory()[0x30], 0xFF) << "the page after is untouched";
  EXPECT_EQ(e->memory()[0x20], 0xFF) << "a 16-byte page's start is another page";
  EXPECT_EQ(e->write_cycles_completed(), 1u);
}

// Ten bytes from the middle of a page, wherever the page lies in the array: the address wraps to
// the page's first byte after its eighth, so the ninth and tenth bytes overwrite the first two
// written, and no byte outside the page changes.
class Eeprom24xxPageTest : public Eeprom24xxTest, public ::testing::WithParamInterface<int> {};

TEST_P(Eeprom24xxPageTest, APageWriteWrapsWithinItsPageWhereverItLies) {
  const auto start = static_cast<std::uint8_t>(GetParam());
  const auto page = static_cast<std::uint8_t>(start & ~7u);
  auto e = make();
  std::vector<std::uint8_t> data(10);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
  write_bytes(*e, start, data);
  scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned from_start = (page + i - start) & 7u;  // the first write to this byte
    const unsigned last = from_start + 8 < data.size() ? from_start + 8 : from_start;
    EXPECT_EQ(e->memory()[page + i], data[last]) << "byte " << page + i;
  }
  for (unsigned a = 0; a < 256; ++a) {
    if ((a & ~7u) != page) {
      EXPECT_EQ(e->memory()[a], 0xFF) << "byte " << a << " outside the page";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, Eeprom24xxPageTest, ::testing::Values(0x05, 0x26, 0x2E, 0xFB),
                         [](const auto& info) {
                           char name[8];
                           std::snprintf(name, sizeof name, "From%02X", info.param);
                           return std::string(name);
                         });

TEST_F(Eeprom24xxTest, BoardResetLetsAWriteCycleUnderWayFinish) {
  auto e = make();
  write_bytes(*e, 0x00, {0x09});
  // The scheduler is not advanced to the end of the cycle here; the resets alone must leave the
  // byte stored and the part ready.
  e->board_reset();
  scheduler.reset();
  EXPECT_FALSE(e->busy());
  EXPECT_EQ(e->memory()[0], 0x09);
  EXPECT_TRUE(poll(*e));
}

struct FaultCase {
  const char* name;
  I2cFault fault;
  std::vector<bool> poll_acks;  // successive ready polls
  bool word_ack;
  bool data_ack;
};

class EepromFaultTest : public Eeprom24xxTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EepromFaultTest, AcknowledgesAsTheFaultSays) {
  const FaultCase& c = GetParam();
  auto e = make(c.fault);
  // These polls come before the write and use up the transfers and address bytes that busy and
  // nack faults count.
  for (std::size_t i = 0; i < c.poll_acks.size(); ++i) {
    EXPECT_EQ(poll(*e), c.poll_acks[i]) << "poll " << i;
  }
  e->start();
  // An absent part refuses the address, so the transfer ends here; the check keeps the table row
  // consistent with that.
  if (!e->address(0x50, false)) {
    EXPECT_FALSE(c.word_ack);
    return;
  }
  EXPECT_EQ(e->write(0x00), c.word_ack);
  if (c.word_ack) {
    EXPECT_EQ(e->write(0x42), c.data_ack);
  }
  e->stop();
  // Time passes for refused writes as well, so a cycle started by mistake would have stored its
  // byte by now.
  scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
  EXPECT_EQ(e->memory()[0], c.data_ack ? 0x42 : 0xFF);
}

// Bytes count from 0 within a transfer: the address is 0, the word address 1, the first data byte
// 2. With one poll before it, the write is transfer 1, so nack(1, 1) refuses its word address,
// while nack(1, 0) aims at the poll, which has no byte 1, and everything is acknowledged.
INSTANTIATE_TEST_SUITE_P(
    Faults, EepromFaultTest,
    ::testing::Values(
        FaultCase{"None", {}, {true}, true, true},
        FaultCase{"Absent", I2cFault::absent(), {false, false, false}, false, false},
        FaultCase{"NackWord", I2cFault::nack(1), {true}, false, false},
        FaultCase{"NackData", I2cFault::nack(2), {true}, true, false},
        FaultCase{"Busy3", I2cFault::busy(3), {false, false, false, true}, true, true},
        // Byte 1 of the second transfer only: the first poll is a transfer too.
        FaultCase{"NackWordOfSecondTransfer", I2cFault::nack(1, 1), {true}, false, false},
        FaultCase{"NackWordOfFirstTransferOnly", I2cFault::nack(1, 0), {true}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Eeprom24xxTest, BusyCountsItsAddressBytesFromZeroAgainAfterABoardReset) {
  auto e = make(I2cFault::busy(1));
  EXPECT_FALSE(poll(*e));
  EXPECT_TRUE(poll(*e));
  // The one refusal of busy(1) was used up by the first poll; the reset makes it due again.
  e->board_reset();
  EXPECT_FALSE(poll(*e));
  EXPECT_TRUE(poll(*e));
}

TEST(I2cFaultText, ParsesEveryFormAndRejectsAnythingElse) {
  // The named forms are short for byte numbers: nack-word is byte 1 and nack-data byte 2. The
  // round trip compares faults, not text, so describe() may choose either spelling.
  const std::pair<const char*, I2cFault> good[] = {
      {"absent", I2cFault::absent()},   {"nack-word", I2cFault::nack(1)},
      {"nack-data", I2cFault::nack(2)}, {"busy:12", I2cFault::busy(12)},
      {"nack:0", I2cFault::nack(0)},    {"nack:3@7", I2cFault::nack(3, 7)},
  };
  for (const auto& [text, fault] : good) {
    EXPECT_EQ(parse_i2c_fault(text), fault) << text;
    EXPECT_EQ(parse_i2c_fault(describe(fault)), fault) << "read back: " << describe(fault);
  }
  // Covers a missing number, a sign, trailing characters, the wrong case, a count too large for 32
  // bits and misplaced or repeated '@'.
  for (const char* bad : {"", "none", "busy", "busy:", "busy:x", "busy:-1", "busy:3x", "Absent",
                          "busy:99999999999", "nack:", "nack:1@", "nack:@2", "nack:1@2@3"}) {
    EXPECT_THROW(parse_i2c_fault(bad), std::invalid_argument) << bad;
  }
  try {
    parse_i2c_fault("nack");
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("busy:K"), std::string::npos);
  }
}

TEST(I2cFaultInjector, ARefusedByteCutsTheTargetOffUntilTheNextStart) {
  Scheduler scheduler;
  Eeprom24xx device(scheduler);
  I2cFaultInjector bus(device, I2cFault::nack(1));
  bus.start();
  ASSERT_TRUE(bus.address(0x50, false));
  EXPECT_FALSE(bus.write(0x10)) << "the word address is refused";
  EXPECT_FALSE(bus.write(0x99)) << "and the device hears nothing more of the transfer";
  bus.stop();
  // Long enough for a cycle begun at the stop to have ended. Had the two bytes passed, 0x99 would
  // now be at 0x10.
  scheduler.advance_to(Eeprom24xx::kWriteCycle * 2);
  EXPECT_FALSE(device.busy());
  EXPECT_EQ(device.memory()[0x10], 0xFF);
  EXPECT_EQ(device.address_counter(), 0x00) << "the refused word address never reached it";
}

// While it lives, no file this process writes may grow past `bytes` (a write past it fails
// with EFBIG instead of raising SIGXFSZ).
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends the
  // process. Both settings are process-wide, so keep the object's scope small.
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // The hard limit stays as it was; lowering it too would keep an unprivileged process from
    // raising the soft limit again.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the handler, so at no point is the low limit in force with the
  // old handler.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int);
};

class EepromFileTest : public Eeprom24xxTest {
 protected:
  EepromFileTest() {
    // The test's name keeps the tests of this fixture out of each other's directories, and
    // remove_all clears what an interrupted run left.
    dir = std::filesystem::temp_directory_path() /
          ("velmo-eeprom-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    file = dir / "eeprom.bin";
  }
  ~EepromFileTest() override { std::filesystem::remove_all(dir); }
  // Opens the file by name at each call, because a save puts a new file in its place. The bytes
  // are char, so 0xFF needs a cast when compared.
  std::vector<char> contents() const {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::filesystem::path dir;
  std::filesystem::path file;
};

TEST_F(EepromFileTest, AMissingFileIsCreatedErasedAndKeepsWritesBetweenRuns) {
  {
    // The block ends this part before the next one opens the file; a second store waits for the
    // first, so on one thread it would wait without end.
    auto e = make({}, file);
    EXPECT_EQ(contents(), std::vector<char>(256, static_cast<char>(0xFF)));
    write_bytes(*e, 0x00, {0x2A});
    EXPECT_EQ(contents()[0], static_cast<char>(0xFF)) << "written when the cycle completes";
    scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
    EXPECT_EQ(contents()[0], 0x2A);
  }
  auto again = make({}, file);
  EXPECT_EQ(again->memory()[0], 0x2A);
  EXPECT_EQ(again->memory()[1], 0xFF);
}

TEST_F(EepromFileTest, AFileOfTheWrongSizeIsRefused) {
  std::ofstream(file, std::ios::binary) << std::string(100, '\0');
  try {
    make({}, file);
    FAIL() << "accepted a 100-byte file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("(it has 100)"), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::filesystem::file_size(file), 100u) << "the refused file is left alone";
}

TEST_F(EepromFileTest, ALinkIsFollowedAndStaysALink) {
  const std::filesystem::path link = dir / "link.bin";
  // The unnamed part is destroyed at the end of this statement, which frees the file for the part
  // made through the link.
  make({}, file);  // the erased file the link names
  std::filesystem::create_symlink(file, link);
  auto e = make({}, link);
  write_bytes(*e, 0x00, {0x2A});
  scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
  // A save that renamed its new file over the link's own name would have left a regular file here.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(contents()[0], 0x2A) << "the contents reach the file the link names";
}

TEST_F(EepromFileTest, AWriteThatCannotReachTheFileIsNotPassedOverAndTheEndCompletesACycle) {
  auto e = make({}, file);
  write_bytes(*e, 0x00, {0x2A});
  EXPECT_TRUE(e->save_error().empty());
  {
    // No file may grow past 100 bytes now, so the new contents cannot be put (even for root).
    const FileSizeLimit limit(100);
    e->finish();  // the run ends inside the write cycle: it completes
  }
  EXPECT_FALSE(e->busy());
  EXPECT_EQ(e->memory()[0], 0x2A);
  // The failure is kept as text and the run goes on: the device holds the new byte while the file
  // still has its old contents.
  EXPECT_NE(e->save_error().find("cannot write EEPROM file"), std::string::npos);
  EXPECT_EQ(contents()[0], static_cast<char>(0xFF));
}

// The save never goes through a name another user could have planted: links at the old fixed
// temporary name, and at any name beside the file, are left alone with their targets.
TEST_F(EepromFileTest, ASaveFollowsNoLinkPlantedBesideTheFile) {
  const std::filesystem::path victim = dir / "victim";
  std::ofstream(victim) << "keep me";
  // A save that opened this name for writing would follow the link and overwrite the victim.
  std::filesystem::create_symlink(victim, dir / "eeprom.bin.tmp");
  auto e = make({}, file);
  write_bytes(*e, 0x00, {0x2A});
  scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
  EXPECT_TRUE(e->save_error().empty()) << e->save_error();
  EXPECT_EQ(contents()[0], 0x2A);
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "eeprom.bin.tmp"));
  // Nothing else is left in the folder: the temporary file took the file's name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3);
}

// The file is replaced by a new one with the old one's mode; another hard link to it keeps the
// contents it had.
TEST_F(EepromFileTest, ASaveKeepsTheModeAndLeavesAHardLinkWithTheOldContents) {
  make({}, file);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  std::filesystem::create_hard_link(file, dir / "hard.bin");
  auto e = make({}, file);
  write_bytes(*e, 0x00, {0x2A});
  scheduler.advance_to(scheduler.now() + Eeprom24xx::kWriteCycle);
  EXPECT_EQ(contents()[0], 0x2A);
  // The mode must be carried over to the new file, which would otherwise have the mode it was
  // created with.
  EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
  std::ifstream in(dir / "hard.bin", std::ios::binary);
  // get() returns the byte as an int from 0 to 255, so 0xFF needs no cast and differs from end of
  // file.
  EXPECT_EQ(in.get(), 0xFF) << "the hard link still names the file as it was";
}

// Two stores on one file take turns: the second waits for the first to end and then reads what
// it saved, so no count is lost.
TEST_F(EepromFileTest, ASecondStoreWaitsForTheFirstAndReadsWhatItSaved) {
  std::optional<EepromFile> first(std::in_place, file);
  // Atomic because it is read while the thread runs; `seen` can be plain, as it is read after
  // join().
  std::atomic<bool> opened{false};
  std::uint8_t seen = 0;
  std::thread second([&] {
    EepromFile store(file);
    opened = true;
    seen = store.initial()[0];
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(opened) << "the second store did not wait";
  Eeprom24xx::Memory contents;
  contents.fill(0xFF);
  contents[0] = 7;
  ASSERT_TRUE(first->save(contents));
  contents[0] = 8;
  ASSERT_TRUE(first->save(contents));  // a second save: the lock moves to the new file again
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened) << "the lock was lost at a save";
  // Must come before join(): the thread cannot finish while the first store holds the file.
  first.reset();
  second.join();
  // 8 comes from the latest save; 7 would mean the second store read a file that had since been
  // replaced.
  EXPECT_EQ(seen, 8);
}

}  // namespace
}  // namespace velmo::sim
