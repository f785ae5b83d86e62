#pragma once
// The real firmware image booted on the simulated board, once per scenario and test binary: the
// rows of the boot table, the boots they give, and what the panel reads as.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/simulator.h"
#include "views/screen-text.h"

namespace velmo::sim::systest {

// One row of the boot table.
struct Scenario {
  std::string name;
  std::optional<std::uint8_t> stored;  // EEPROM byte 0 before the first boot; none: erased
  I2cFault fault;
  unsigned boots = 1;
  // What the board shows after the last boot: rows 0 and 1 of the screen (rows 2 and 3 blank),
  // the cursor bar's cell, EEPROM byte 0 (none: as it was), the LED's error code (none: dark).
  std::array<std::string, 2> rows;
  ScreenCell cursor;
  std::optional<std::uint8_t> stored_after;
  std::optional<unsigned> led_code;
  // The I2C frames of the last boot, in order.
  std::vector<std::string> frames;
};

const std::vector<Scenario>& boot_table();
// For test names and messages: the row's name.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// SRAM holds this byte at every reset, so the stack's deepest point can be read off afterwards.
inline constexpr std::uint8_t kSramFill = 0xA5;

struct Booted {
  std::unique_ptr<Simulator> sim;    // after the last boot
  std::vector<BootResult> results;   // one per boot
  Eeprom24xx::Memory eeprom_before;  // the contents before the first boot
};

// The scenario's boots, made on first use and kept for the rest of the test binary.
const Booted& booted(const Scenario& scenario);

// The EEPROM contents a scenario starts from: byte 0 the stored count, every other byte a value of
// its own (so that a stray write shows); all 0xFF when erased.
Eeprom24xx::Memory initial_eeprom(std::optional<std::uint8_t> stored);

// The panel read back as text against the image's own font table.
ScreenText screen_of(Simulator& sim);

// The deepest the stack reached during the last boot, in bytes below its top: SRAM above the
// static data that no longer holds kSramFill.
std::uint32_t stack_high_water(const Simulator& sim);

// A boot run by hand: chip reset with `sram` in SRAM, then the core runs until `stop` says so
// (asked at every instruction boundary once `check_every` ticks have passed since the last
// question), until it idles, or until `until`.
Stop run_probed(Simulator& sim, std::span<const std::uint8_t> sram, Ticks check_every,
                const std::function<bool()>& stop, Ticks until = 10 * kTicksPerSecond);

}  // namespace velmo::sim::systest
