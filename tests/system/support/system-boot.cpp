/*
 * Supplies the expected boots and runs them on the simulator. A row of the table goes to booted,
 * which seeds the EEPROM through initial_eeprom, boots as often as the row asks and caches the
 * result by name. screen_of and stack_high_water then read what the last boot left behind.
 * run_probed bypasses Simulator::boot and drives board and core directly, so nothing it does
 * enters the cache.
 */
#include "system-boot.h"

#include <map>
#include <stdexcept>

#include "bus-view.h"
#include "simulator/internals-for-tests.h"

namespace velmo::sim::systest {
namespace {

std::vector<std::string> frames(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<std::string> times(unsigned n, const std::string& frame) {
  return std::vector<std::string>(n, frame);
}

// A boot that reads `stored` and writes `written`, the device ready at once.
std::vector<std::string> counted(std::uint8_t stored, std::uint8_t written) {
  return {kReadyPoll, read_frame(stored), kReadyPoll, write_frame(written)};
}

const std::array<std::string, 2> kBlank = {"", ""};
constexpr ScreenCell kHome{0, 0};

}  // namespace

const std::vector<Scenario>& boot_table() {
  // Names must be unique, since booted looks its results up by name alone. Frames cover only the
  // last boot: ThreeResets starts at 7, stores 8, 9 and 10, and so expects a read of 9 and a write
  // of 10. An erased byte reads 0xFF and wraps to 0, just as a stored 255 does.
  static const std::vector<Scenario> table = {
      {"Stored0", 0, {}, 1, {"Reboot Count: 1", ""}, {1, 0}, 1, {}, counted(0, 1)},
      // Row 0 exactly full: the console wraps, and the line feed leaves row 1 blank.
      {"Stored9", 9, {}, 1, {"Reboot Count: 10", ""}, {2, 0}, 10, {}, counted(9, 10)},
      {"Stored99", 99, {}, 1, {"Reboot Count: 10", "0"}, {2, 0}, 100, {}, counted(99, 100)},
      {"Stored255", 255, {}, 1, {"Reboot Count: 0", ""}, {1, 0}, 0, {}, counted(255, 0)},
      {"Erased", {}, {}, 1, {"Reboot Count: 0", ""}, {1, 0}, 0, {}, counted(0xFF, 0)},
      {"ThreeResets", 7, {}, 3, {"Reboot Count: 10", ""}, {2, 0}, 10, {}, counted(9, 10)},
      // 1001 unanswered polls, then the read's own address byte: the driver gives up.
      {"Absent", 42, I2cFault::absent(), 1, kBlank, kHome, {}, 1, times(1002, kBusyPoll)},
      {"WordAddressNack",
       42,
       I2cFault::nack(1),
       1,
       kBlank,
       kHome,
       {},
       2,
       {kReadyPoll, "S A0+ 00- P"}},
      {"DataByteNack",
       42,
       I2cFault::nack(2),
       1,
       kBlank,
       kHome,
       {},
       2,
       {kReadyPoll, read_frame(42), kReadyPoll, "S A0+ 00+ 2B- P"}},
      {"BusyThreePolls",
       41,
       I2cFault::busy(3),
       1,
       {"Reboot Count: 42", ""},
       {2, 0},
       42,
       {},
       frames({times(3, kBusyPoll), counted(41, 42)})},
  };
  return table;
}

Eeprom24xx::Memory initial_eeprom(std::optional<std::uint8_t> stored) {
  Eeprom24xx::Memory m;
  m.fill(0xFF);
  if (!stored) return m;
  // XOR with a constant keeps neighbouring bytes distinct: byte 1 holds 0x5B, byte 2 holds 0x58.
  // Byte 0 gets the count after the loop, which would otherwise overwrite it.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  m[0] = *stored;
  return m;
}

const Booted& booted(const Scenario& scenario) {
  // The boots of this test binary, one entry per scenario.
  static std::map<std::string, Booted> cache;
  if (const auto found = cache.find(scenario.name); found != cache.end()) return found->second;

  SimulatorOptions options;
  options.eeprom_fault = scenario.fault;
  options.sram_fill = kSramFill;
  options.strict = true;  // a model's violation fails the scenario
  // Three rounds of an error code, so that two whole groups, gaps included, can be timed.
  options.error_rounds = 3;
  Booted b;
  b.sim = std::make_unique<Simulator>(VELMO_FIRMWARE_ELF, options);
  b.eeprom_before = initial_eeprom(scenario.stored);
  board_of(*b.sim).eeprom() = b.eeprom_before;
  for (unsigned i = 0; i < scenario.boots; ++i) b.results.push_back(b.sim->boot());
  // Map nodes stay put, so references handed out earlier survive later insertions. A boot that
  // throws leaves no entry.
  return cache.emplace(scenario.name, std::move(b)).first->second;
}

ScreenText screen_of(Simulator& sim) {
  const auto font = font_from_image(sim.image());
  if (!font) throw std::runtime_error("the image has no font_8x16 of 4096 bytes");
  return read_screen(sim.panel(), FontTable(*font));
}

// The stack grows down towards _ebss, so the scan starts at the bottom and stops at the first byte
// that lost the fill: of 1000 bytes with 900 untouched, 100 were used. This needs a simulator
// whose sram_fill is kSramFill, as booted sets it.
std::uint32_t stack_high_water(const Simulator& sim) {
  const std::uint32_t bottom = sim.address_of("_ebss");
  const std::uint32_t top = sim.address_of("stack_entry");
  const std::vector<std::uint8_t> free_and_stack = sim.memory(bottom, top - bottom);
  std::uint32_t untouched = 0;
  while (untouched < free_and_stack.size() && free_and_stack[untouched] == kSramFill) ++untouched;
  return static_cast<std::uint32_t>(free_and_stack.size()) - untouched;
}

Stop run_probed(Simulator& sim, std::span<const std::uint8_t> sram, Ticks check_every,
                const std::function<bool()>& stop, Ticks until) {
  board_of(sim).reset();
  // A refused reset returns its reason, which is thrown before any instruction runs.
  if (auto refused = machine_of(sim).reset(sim.image(), sram)) throw std::runtime_error(*refused);
  RunRequest request;
  request.until = until;
  request.check_every = check_every;
  request.check = stop;
  return machine_of(sim).run(request);
}

}  // namespace velmo::sim::systest
