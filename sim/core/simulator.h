#pragma once
// The simulator as a library: the firmware image booted on the emulated velmo1343 board,
// in-process, for tests and for the command line. One Simulator is one board: boot() resets
// the chip and runs one boot; the EEPROM keeps its contents from boot to boot.
//
// A boot ends when the firmware idles (thread mode at a branch to itself), when the LED has
// blinked the same error code for `error_rounds` groups in a row, or, with `run_for`, after that
// much simulated time whatever the firmware does. `time_cap` bounds a boot that does none of
// these: it ends as timed out.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "core/bus-log.h"
#include "core/cpu-state.h"
#include "core/diagnostics.h"
#include "core/image.h"
#include "core/machine.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "views/led-code.h"

namespace velmo::sim {

struct SimulatorOptions {
  std::filesystem::path eeprom_file;  // empty: in memory, erased
  EepromFault eeprom_fault;
  // SRAM holds seeded random bytes at every reset when set (each boot its own), zeros when not,
  // so that start-up code that forgets to clear memory is caught.
  std::optional<std::uint64_t> seed;
  // Without a seed, SRAM holds this byte everywhere at every reset when set, so that the stack's
  // high-water mark can be read off after the boot.
  std::optional<std::uint8_t> sram_fill;
  bool strict = false;
  bool fast_forward = true;
  std::optional<Ticks> run_for;
  Ticks time_cap = 30 * kTicksPerSecond;
  unsigned error_rounds = 2;  // a code seen twice in a row is a repeating code
};

enum class BootEnd : std::uint8_t {
  Idle,             // the firmware finished and idles
  ErrorCode,        // the LED blinks an error code
  RunTime,          // run_for elapsed
  TimedOut,         // time_cap elapsed without idle or an error code
  Fault,            // no handler for an exception, an access or fetch outside the map, lock-up
  Stuck,            // a busy wait that nothing can end
  StrictViolation,  // strict, and a model reported a violation
  Refused,          // the boot ROM did not start the image
};

// "idle", "error code", ...
std::string_view describe(BootEnd end);

struct BootResult {
  BootEnd end;
  Ticks time = 0;       // simulated time of the boot
  std::string message;  // what went wrong, for the ends that are not ok()
  std::optional<LedCode> led_code;
  CpuRegisters registers;
  // The run ended as the firmware intends: idle, an error code (the firmware's own answer to
  // a failing EEPROM), or the requested run time.
  bool ok() const {
    return end == BootEnd::Idle || end == BootEnd::ErrorCode || end == BootEnd::RunTime;
  }
};

class Simulator {
 public:
  // Throw ImageError for an image that cannot be read or is not one, and std::runtime_error
  // when the EEPROM file is refused.
  Simulator(const std::filesystem::path& image, SimulatorOptions options);
  Simulator(Image image, SimulatorOptions options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  BootResult boot();
  unsigned boots() const { return boots_; }

  const Image& image() const { return image_; }
  Board& board() { return *board_; }
  const BusLog& bus_log() const { return bus_log_; }
  const Diagnostics& diagnostics() const { return diagnostics_; }
  Machine& machine() { return *machine_; }
  CpuRegisters registers() const { return machine_->registers(); }
  Ticks now() const { return machine_->now(); }

  // Memory by address or by symbol (see SymbolTable::find for names). Throw
  // std::invalid_argument for an unknown name or a range outside flash and SRAM.
  std::vector<std::uint8_t> memory(std::uint32_t address, std::size_t size) const;
  std::vector<std::uint8_t> memory(std::string_view symbol) const;
  std::uint32_t address_of(std::string_view symbol) const;
  std::uint32_t read_u32(std::string_view symbol) const;
  std::uint8_t read_u8(std::string_view symbol) const;

 private:
  class BoardBus;
  bool error_code_shown();

  SimulatorOptions options_;
  Image image_;
  Scheduler scheduler_;
  Diagnostics diagnostics_;
  BusLog bus_log_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<BoardBus> bus_;
  std::unique_ptr<Machine> machine_;
  unsigned boots_ = 0;
  std::vector<PinChange> led_changes_;
  std::size_t pins_seen_ = 0;
};

}  // namespace velmo::sim
