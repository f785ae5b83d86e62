// The door on the real image: each input from outside reaches the board as its call says, the
// Simulator's door and the history's change the board alike, an input the board refuses changes
// nothing (and is not logged), the EEPROM file follows every write through the door, and a
// replay through the history gives every input again where it came.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/test-dir.h"
#include "simulator/history.h"

namespace velmo::sim {
namespace {

// Places the firmware never touches: SRAM above its stack's reach, flash above the image, an
// EEPROM byte it does not use, a pin of port 2 it leaves an input.
constexpr std::uint32_t kSpareSram = kSramBase + 0x1000;
constexpr std::uint32_t kSpareFlash = 0x6000;
constexpr std::size_t kSpareEeprom = 200;
constexpr PinCode kSparePin = 0x27;               // P2_7
constexpr std::uint32_t kGpio2Data = 0x50023FFC;  // GPIO2 DATA, every pin

// What the inputs below can change, read through the facade.
struct Look {
  std::array<std::uint8_t, 4> sram{};
  std::array<std::uint8_t, 4> flash{};
  std::array<std::uint8_t, 4> eeprom{};
  I2cFault::Kind fault{};
  std::uint32_t gpio2 = 0;
  std::uint32_t ad3_microvolts = 0;
  // Equality takes in all the fields, so one comparison tells both that an input showed and that a
  // replay or a refusal left the rest as it was.
  bool operator==(const Look&) const = default;
};

// A failed read is a non-fatal EXPECT: the test is marked failed, the bytes stay zero and the look
// goes on. ASSERT_TRUE could not stand here, as it returns without a value.
Look look_at(const Simulator& sim) {
  Look l;
  EXPECT_TRUE(sim.read_memory(kSpareSram, l.sram));
  EXPECT_TRUE(sim.read_memory(kSpareFlash, l.flash));
  // Bytes 200 to 203 are looked at while the input below writes two, so 202 and 203 show whether a
  // write ran on.
  std::copy_n(sim.eeprom().begin() + kSpareEeprom, 4, l.eeprom.begin());
  l.fault = sim.eeprom_fault().kind;
  std::array<std::uint8_t, 4> gpio{};
  EXPECT_TRUE(sim.read_memory(kGpio2Data, gpio));
  // The bytes are put together lowest first. The cast makes the top byte unsigned before its
  // shift, so 0x80 there gives 0x80000000 and not a negative int.
  l.gpio2 = gpio[0] | gpio[1] << 8 | gpio[2] << 16 | static_cast<std::uint32_t>(gpio[3]) << 24;
  l.ad3_microvolts = sim.analog_input(3).microvolts_at(sim.now());
  return l;
}

// Simulator and History both pass as a Door, so one entry drives either of them. An ASSERT that
// fails inside the function leaves that function alone, and the test goes on to its own checks.
struct Input {
  const char* name;
  std::function<void(Door&)> give;  // an input the board takes
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> table = {
      {"sram",
       [](Door& d) {
         ASSERT_TRUE(d.write_memory(kSpareSram, std::array<std::uint8_t, 4>{1, 2, 3, 4}));
       }},
      {"flash",
       [](Door& d) {
         ASSERT_TRUE(d.program_flash(kSpareFlash, std::array<std::uint8_t, 4>{5, 6, 7, 8}));
       }},
      {"eeprom",
       [](Door& d) {
         // Here std::nullopt means done and a value is the reason for refusing, the other way
         // round from the calls that return a bool.
         ASSERT_EQ(d.write_eeprom(kSpareEeprom, std::array<std::uint8_t, 2>{9, 10}), std::nullopt);
       }},
      {"fault", [](Door& d) { d.set_eeprom_fault(I2cFault::absent()); }},
      {"pin", [](Door& d) { ASSERT_TRUE(d.drive_pin(kSparePin, false)); }},
      {"analog",
       [](Door& d) {
         // The unit is microvolts: 1'200'000 is 1.2 V, inside the range of 0 to 3.6 V.
         ASSERT_EQ(d.set_analog_input(3, AnalogInput::constant(1'200'000)), std::nullopt);
       }},
  };
  return table;
}

class DoorInputs : public testing::TestWithParam<Input> {
 protected:
  // Lets the board be reset within the initialiser of the history, which thus begins on a board
  // that has started.
  static Simulator& reset(Simulator& sim) {
    EXPECT_EQ(sim.reset(), std::nullopt);
    return sim;
  }
  // Must stay declared before the history: members are built in this order and destroyed in
  // reverse, and the history is built on this board.
  Simulator sim{VELMO_FIRMWARE_ELF, SimulatorOptions{}};
  History history{reset(sim), {.interval = 20'000, .memory_cap = 64u * 1024 * 1024}};
};

// With full steps the input comes at 50,000 instructions and the run ends at 80,000. Seeking to
// 40,000 goes back past the input, and seeking to 80,000 from there has to cross 50,000 again,
// where the logged input must be given once more.
TEST_P(DoorInputs, AReplayGivesTheInputAgainWhereItCame) {
  (void)history.step(50'000);
  const Look before = look_at(sim);
  GetParam().give(history);
  const std::uint64_t given_at = sim.instructions();
  (void)history.step(30'000);
  const Look after = look_at(sim);
  const std::uint64_t end = sim.instructions();
  // Without this an input with no visible effect would pass the checks below, as before and after
  // would be the same look.
  ASSERT_NE(after, before) << "the input shows where it is looked for";

  ASSERT_TRUE(history.seek(given_at - 10'000));
  // The look was taken at 50,000 but is compared at 40,000, so it relies on the firmware leaving
  // these places alone in between.
  EXPECT_EQ(look_at(sim), before) << "before the input, the board is as it was";
  ASSERT_TRUE(history.seek(end));
  EXPECT_EQ(look_at(sim), after) << "the replay gave the input again";
}

TEST_P(DoorInputs, TheSimulatorsDoorAndTheHistorysChangeTheBoardAlike) {
  Simulator direct(VELMO_FIRMWARE_ELF, SimulatorOptions{});
  ASSERT_EQ(direct.reset(), std::nullopt);
  (void)direct.step(50'000);
  GetParam().give(direct);
  (void)direct.step(30'000);
  (void)history.step(50'000);
  GetParam().give(history);
  (void)history.step(30'000);
  EXPECT_EQ(look_at(sim), look_at(direct));
  // The look covers just the places the inputs change; the program counter and the time also show
  // that both boards ran the same course after the input.
  EXPECT_EQ(sim.registers().pc, direct.registers().pc);
  EXPECT_EQ(sim.now(), direct.now());
}

// The last argument names a case after its table entry, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DoorInputs, testing::ValuesIn(inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// Inputs the board cannot take: each answers so, and the board and the history stay as they were.
struct Refused {
  const char* name;
  // Brings both kinds of answer, a false bool and an optional holding a reason, to one meaning.
  std::function<bool(Door&)> refused;  // true when the call answered that it was not done
};

// Several entries sit right at a limit: four bytes from kFlashSize - 2 have two inside and two
// outside, ten bytes from 250 would end at 259 when the last is 255, and 3'600'001 is one
// microvolt too many. The write from 1000 has its very start outside.
const std::vector<Refused>& refusals() {
  static const std::vector<Refused> table = {
      {"memory_in_flash",
       [](Door& d) { return !d.write_memory(0x100, std::array<std::uint8_t, 4>{}); }},
      {"register_half_word",
       [](Door& d) { return !d.write_memory(kGpio2Data, std::array<std::uint8_t, 2>{}); }},
      {"erase_outside_flash", [](Door& d) { return !d.erase_flash(kSramBase, 4); }},
      {"program_past_flash",
       [](Door& d) { return !d.program_flash(kFlashSize - 2, std::array<std::uint8_t, 4>{}); }},
      {"eeprom_past_its_end",
       [](Door& d) { return d.write_eeprom(250, std::vector<std::uint8_t>(10, 0)).has_value(); }},
      {"eeprom_far_past_its_end",
       [](Door& d) { return d.write_eeprom(1000, std::array<std::uint8_t, 1>{}).has_value(); }},
      {"pin_port_3_has_six", [](Door& d) { return !d.drive_pin(0x36, true); }},
      {"pin_no_port_4", [](Door& d) { return !d.drive_pin(0x40, true); }},
      {"analog_no_ad8",
       [](Door& d) { return d.set_analog_input(8, AnalogInput::constant(0)).has_value(); }},
      {"analog_above_its_range",
       [](Door& d) { return d.set_analog_input(3, AnalogInput::constant(3'600'001)).has_value(); }},
  };
  return table;
}

class RefusedInputs : public testing::TestWithParam<Refused> {
 protected:
  static Simulator& reset(Simulator& sim) {
    EXPECT_EQ(sim.reset(), std::nullopt);
    return sim;
  }
  Simulator sim{VELMO_FIRMWARE_ELF, SimulatorOptions{}};
  History history{reset(sim), {.interval = 20'000, .memory_cap = 64u * 1024 * 1024}};
};

TEST_P(RefusedInputs, ChangeNothingAndKeepTheFuture) {
  (void)history.step(60'000);
  const std::uint64_t present = history.stats().present;
  // Going back from 60,000 to 30,000 leaves a recorded future, which an accepted input would drop;
  // at the present there would be nothing to lose.
  ASSERT_TRUE(history.seek(30'000));
  const Look before = look_at(sim);
  // The memories are copied whole because a refused write could still have changed bytes the look
  // does not cover, such as the first two of a write running past the end of flash.
  const std::vector<std::uint8_t> flash(sim.flash().begin(), sim.flash().end());
  const std::vector<std::uint8_t> sram(sim.sram().begin(), sim.sram().end());
  const Eeprom24xx::Memory eeprom = sim.eeprom();
  EXPECT_TRUE(GetParam().refused(history));
  EXPECT_EQ(look_at(sim), before);
  EXPECT_TRUE(std::equal(flash.begin(), flash.end(), sim.flash().begin()));
  EXPECT_TRUE(std::equal(sram.begin(), sram.end(), sim.sram().begin()));
  EXPECT_EQ(sim.eeprom(), eeprom);
  EXPECT_FALSE(history.future_dropped());
  EXPECT_EQ(history.stats().present, present) << "a refused input starts no new future";
  // Comes last because it goes round the history, whose checks are done by now.
  EXPECT_TRUE(GetParam().refused(sim)) << "the Simulator's door refuses it too";
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedInputs, testing::ValuesIn(refusals()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Door, AnEepromWritePastTheEndSaysWhy) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  EXPECT_EQ(sim.write_eeprom(250, std::vector<std::uint8_t>(10, 0)),
            "the EEPROM's bytes end at 255: 10 bytes from 250 run past it");
  // 246 + 10 is 256, so the last byte lands on 255: the longest run of bytes that fits from there.
  EXPECT_EQ(sim.write_eeprom(246, std::vector<std::uint8_t>(10, 0x42)), std::nullopt);
  EXPECT_EQ(sim.eeprom()[255], 0x42) << "the last byte is the part's";
}

TEST(Door, AnAnalogInputRefusedSaysWhy) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  // The default input leaves the channel number as the reason to refuse; the next call has a good
  // channel and 4'000'000 microvolts.
  EXPECT_EQ(sim.set_analog_input(8, AnalogInput{}), "the ADC has inputs AD0 to AD7, not AD8");
  EXPECT_EQ(sim.set_analog_input(0, AnalogInput::constant(4'000'000)),
            "4.000 V is above the input range of 0 to 3.600 V");
}

// A file that cannot be opened gives an empty vector, which the caller's size check then catches.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Door, TheEepromFileFollowsEveryWriteThroughTheDoor) {
  const test::TestDir dir;
  SimulatorOptions options;
  options.eeprom_file = dir / "eeprom.bin";
  Simulator sim(VELMO_FIRMWARE_ELF, options);
  ASSERT_EQ(sim.reset(), std::nullopt);
  History history(sim, {});
  ASSERT_EQ(sim.write_eeprom(10, std::array<std::uint8_t, 2>{1, 2}), std::nullopt);
  ASSERT_EQ(history.write_eeprom(12, std::array<std::uint8_t, 1>{3}), std::nullopt);
  // Read while the simulator is still alive and before finish(), so the bytes must have been saved
  // by the writes themselves.
  const std::vector<std::uint8_t> saved = file_bytes(options.eeprom_file);
  ASSERT_EQ(saved.size(), 256u);
  EXPECT_EQ(saved[10], 1);
  EXPECT_EQ(saved[11], 2);
  EXPECT_EQ(saved[12], 3);
  // The byte after the last one written is still erased.
  EXPECT_EQ(saved[13], 0xFF);
  EXPECT_EQ(sim.finish(), std::nullopt);
}

TEST(Door, APowerCutStandsTheBoardUntilTheNextReset) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.reset(), std::nullopt);
  (void)sim.step(10'000);
  sim.power_cut(1);
  EXPECT_TRUE(sim.stopped_for_good());
  const Stop stop = sim.step(1);
  EXPECT_EQ(stop.cause, StopCause::NotStarted);
  // The count stays at the 10,000 run before the cut, although one more step was asked for.
  EXPECT_EQ(stop.instructions, 10'000u) << "nothing ran without a supply";
  ASSERT_EQ(sim.reset(), std::nullopt);
  EXPECT_FALSE(sim.stopped_for_good());
  EXPECT_EQ(sim.step(5).cause, StopCause::Steps);
}

TEST(Door, AHistorysResetStartsTheHistoryAgain) {
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_EQ(sim.reset(), std::nullopt);
  History history(sim, {.interval = 1000, .memory_cap = 64u * 1024 * 1024});
  (void)history.step(5000);
  // Makes sure there are older snapshots to discard, or the count of one after the reset would
  // prove nothing.
  ASSERT_GT(history.stats().snapshots, 1u);
  ASSERT_EQ(history.reset(), std::nullopt);
  EXPECT_EQ(sim.instructions(), 0u);
  EXPECT_EQ(history.stats().snapshots, 1u);
  EXPECT_EQ(history.stats().present, 0u);
  // The first boot is the reset before the history was made, the second the history's own.
  EXPECT_EQ(sim.boots(), 2u);
}

}  // namespace
}  // namespace velmo::sim
