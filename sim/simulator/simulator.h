#pragma once
// The simulator as a library: the firmware image on the emulated velmo1343 board, in-process, for
// the command line, the tests, the debugger server and the live views. One Simulator is one
// board.
//
// Run control: reset() is the chip's reset (the boot ROM checks the image in flash), then run()
// goes on until any of the conditions in RunUntil holds and says why and where it stopped, and
// step() runs single instructions. While the board stands, registers and memory can be read and
// written through the same bus the firmware uses; a read of a peripheral register there is a
// peek, without the side effects of a firmware read. snapshot() and restore() take and give back
// the whole board state as a value.
//
// boot() is one reset and one run: it ends when the firmware idles (thread mode at a branch to
// itself), when the LED has blinked the same error code for `error_rounds` groups in a row, or,
// with `run_for`, after that much simulated time whatever the firmware does. `time_cap` bounds a
// boot that does none of these: it ends as timed out. The EEPROM keeps its contents from boot to
// boot.
//
// Every input from outside the simulation arrives through the Door the Simulator implements
// (simulator/door.h); everything else here only reads. The board's models and the core stay
// behind the facade: simulator/internals-for-tests.h reaches them for tests.
//
// Threading: a Simulator belongs to the thread that runs it. The only call another thread may
// make is request_halt(), which stops a run under way at the next instruction boundary.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cpu-state.h"
#include "core/crp.h"
#include "core/diagnostics.h"
#include "core/engine.h"
#include "core/image.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "core/stop.h"
#include "core/watchpoint.h"
#include "firmware/led-code.h"
#include "models/analog-input.h"
#include "models/bus-log.h"
#include "models/eeprom-24xx.h"
#include "models/i2c-fault.h"
#include "models/panel.h"
#include "simulator/door.h"

namespace velmo::sim {

class Board;
class Machine;
class Simulator;
class ExecutionObserver;
struct ExceptionEvent;

struct SimulatorOptions {
  std::filesystem::path eeprom_file;  // empty: in memory, erased
  I2cFault eeprom_fault;
  // Voltages on the ADC's inputs (channel, input), given through set_analog_input() before the
  // first reset; std::invalid_argument for one it refuses.
  std::vector<std::pair<unsigned, AnalogInput>> analog_inputs;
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
  bool lcd_connected = true;  // false: the LCD module is not plugged in
  // Host time one run may take, in seconds (none when empty): a firmware that makes the
  // simulator slow (an interrupt storm) ends as WallLimit instead of running on for minutes.
  std::optional<double> wall_limit;
  // Entries the bus log may hold in one boot (pin changes, I2C events, SPI frames and LCD bytes
  // together); a boot that makes more ends as LogFull, so that a firmware toggling pins in a
  // loop cannot take the host's memory.
  std::size_t bus_log_limit = 4'000'000;
};

// What a run goes on until: whichever comes first. Times are simulated time since the reset.
struct RunUntil {
  std::optional<Ticks> time;
  std::vector<std::uint32_t> breakpoints;  // code addresses (bit 0 ignored)
  std::vector<Watchpoint> watchpoints;     // SRAM, flash or peripheral registers
  bool idle = false;                       // the firmware idles
  bool error_code = false;                 // the LED has blinked an error code error_rounds times
  std::optional<std::uint64_t> instructions;
};

// The words of a boot's end as the command line prints them ("idle", "error code", "run time
// reached", ...). A boot ends in one of Idle, ErrorCode, Time (run_for elapsed), TimedOut,
// Fault, Stuck, Strict, NotStarted (refused by the boot ROM), WallLimit and LogFull.
std::string_view describe_boot_end(StopCause cause);

// A boot's end: where and why its run stopped, the LED's code and the registers.
struct BootResult : Stop {
  std::optional<LedCode> led_code;
  CpuRegisters registers;
  // The run ended as the firmware intends: idle, an error code (the firmware's own answer to
  // a failing EEPROM), or the requested run time.
  bool ok() const {
    return cause == StopCause::Idle || cause == StopCause::ErrorCode || cause == StopCause::Time;
  }
};

// What a boot run in slices of simulated time does after each slice (BootSlices).
enum class NextSlice : std::uint8_t {
  Run,        // the next slice; the firmware idling does not end the boot
  RunToIdle,  // the next slice; the boot ends when the firmware idles, as boot() does
  End,        // the boot ends here, as at its run time
};

// A boot that meets the outside world while it runs (a serial terminal on the UART): after each
// `every` of simulated time the board stands at an instruction boundary and `between` may give
// it inputs through the door and wait for the host; what it answers says how the boot goes on.
// It is asked once before the first slice too.
struct BootSlices {
  Ticks every = kTicksPerMs;
  std::function<NextSlice(Simulator&)> between;
};

// The serial line as the board's side sees it.
struct SerialLineState {
  std::size_t to_receive = 0;  // bytes given by send_serial() not yet in the receive FIFO
  bool sending = false;        // the transmitter holds bytes still to go out on TXD
  bool receiving = false;      // the receiver has its clock and RXD: bytes reaching it are kept
};

// What the engine told the run loop since the reset: instructions, and accesses that went to a
// device or the system control space. The engine's own cost per boot is measured from these.
struct EngineTraffic {
  std::uint64_t instructions = 0;
  std::uint64_t accesses = 0;
};

class Simulator final : public Door {
 public:
  class Snapshot;

  // Throw ImageError for an image that cannot be read or is not one, and std::runtime_error
  // when the EEPROM file is refused.
  Simulator(const std::filesystem::path& image, SimulatorOptions options);
  Simulator(Image image, SimulatorOptions options);
  ~Simulator() override;
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // ---- Boots ----
  BootResult boot();
  // The same boot in slices (BootSlices); with a `between` that always answers RunToIdle it
  // ends where boot() does. NextSlice::End ends it as run time reached.
  BootResult boot(const BootSlices& slices);
  unsigned boots() const { return boots_; }

  // ---- The door (simulator/door.h) ----
  void write_register(CoreReg reg, std::uint32_t value) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool erase_flash(std::uint32_t address, std::uint32_t size) override;
  bool program_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  Refusal write_eeprom(std::size_t address, std::span<const std::uint8_t> bytes) override;
  void set_eeprom_fault(const I2cFault& fault) override;
  bool drive_pin(PinCode pin, std::optional<bool> level) override;
  void send_serial(std::span<const std::uint8_t> bytes) override;
  Refusal set_analog_input(unsigned channel, const AnalogInput& input) override;
  void power_cut(std::uint64_t seed) override;
  // Chip reset: the board's blocks to their reset state, SRAM as the options say, and the core
  // started from the flash's vector table. The message says why the boot ROM refused the image.
  Refusal reset() override;
  Refusal finish() override;
  Stop run(const RunUntil& until) override;
  void request_halt() override;

  Stop step(std::uint64_t instructions = 1);
  // The run has ended the way the board cannot go on from (a fault, a lock-up, a refused image,
  // a power cut).
  bool stopped_for_good() const { return dead_; }
  // The code read protection level the boot ROM read from flash word 0x2FC at the last reset
  // (before the first reset: the image's). It holds until the next reset, whatever is written to
  // flash meanwhile. Under CRP1, CRP2 and CRP3 the chip's debug port is disabled: a debugger
  // front end must refuse access to the core and its memories when
  // debug_access_allowed(crp_level()) is false. The facade's own calls are not limited by it.
  CrpLevel crp_level() const { return crp_; }

  // ---- Looking inside ----
  CpuRegisters registers() const;
  std::uint32_t read_register(CoreReg reg) const;
  // Bytes at `address` as a debugger reads them: flash, SRAM, and the registers of the
  // peripherals and the system control space (peeked: no read side effects). False when any
  // byte of the range is none of these.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
  // The whole flash and SRAM as they stand.
  std::span<const std::uint8_t> flash() const;
  std::span<const std::uint8_t> sram() const;

  // Memory by address or by symbol (see SymbolTable::find for names). Throw
  // std::invalid_argument for an unknown name or a range outside flash and SRAM.
  std::vector<std::uint8_t> memory(std::uint32_t address, std::size_t size) const;
  std::vector<std::uint8_t> memory(std::string_view symbol) const;
  std::uint32_t address_of(std::string_view symbol) const;
  std::uint32_t read_u32(std::string_view symbol) const;
  std::uint8_t read_u8(std::string_view symbol) const;

  // The board's parts as they show: the LCD's panel, the LED, the EEPROM's array and its fault.
  PanelImage panel() const;
  bool led() const;  // P3_0 driven high
  // The voltage given to the ADC's input `channel` (0 to 7); std::out_of_range for another.
  const AnalogInput& analog_input(unsigned channel) const;
  const Eeprom24xx::Memory& eeprom() const;
  const I2cFault& eeprom_fault() const;

  // ---- Snapshots ----
  // The whole board state at an instruction boundary: core registers, exceptions, SRAM and
  // flash, every model, simulated time, the event queue and the positions in the logs. A
  // snapshot is restored only into the Simulator that took it, within the same boot.
  Snapshot snapshot() const;
  // Throws std::invalid_argument for a snapshot of another simulator or of an earlier boot.
  void restore(const Snapshot& snapshot);

  const Image& image() const { return image_; }
  const SimulatorOptions& options() const { return options_; }
  const BusLog& bus_log() const { return bus_log_; }
  SerialLineState serial_line() const;
  const Diagnostics& diagnostics() const { return diagnostics_; }
  // The exceptions taken and returned from since the reset, for the trace.
  const std::vector<ExceptionEvent>& exception_log() const;
  EngineTraffic engine_traffic() const;
  // An observer of every instruction the core runs (coverage, the profile), or nullptr for none.
  // It watches the run and changes nothing on the board.
  void set_observer(ExecutionObserver* observer);
  Ticks now() const;
  std::uint64_t instructions() const;
  // Core clock cycles since the reset, and those of them the core slept (WFI, WFE).
  std::uint64_t cycles() const;
  std::uint64_t slept_cycles() const;
  // The error code the LED has shown so far in this boot (decoded from the bus log as far as
  // it has come: the decoder's state is a cache of the log).
  std::optional<LedCode> led_code() const;

 private:
  friend struct SimulatorInternals;
  // The history gives logged serial bytes again at the tick they first came, which a replay
  // may reach a few cycles after the instruction count it stops at (a wait the core spent
  // fast-forwarded or asleep).
  friend class History;
  void send_serial_at(Ticks at, std::span<const std::uint8_t> bytes);

  bool error_code_shown() const;
  // A boot's run as the run loop ended it, told as a boot's end; `host_ended`: a BootSlices
  // caller ended it.
  void conclude_boot(BootResult& result, bool host_ended) const;
  // "ssp: ..." for the first Violation reported in this boot.
  std::optional<std::string> first_violation() const;
  std::size_t bus_log_entries() const;
  // The machine's stop, noting one the board cannot go on from.
  Stop stop_from(Stop stop);

  SimulatorOptions options_;
  Image image_;
  Scheduler scheduler_;
  Diagnostics diagnostics_;
  BusLog bus_log_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<Machine> machine_;
  unsigned boots_ = 0;
  bool dead_ = false;
  CrpLevel crp_ = CrpLevel::None;
  mutable std::size_t pins_seen_ = 0;
  mutable std::size_t led_changes_ = 0;
  mutable LedCodeDecoder led_decoder_;
  std::optional<StopCause> check_stop_;  // why the run's periodic check stopped it
};

class Simulator::Snapshot {
 private:
  friend class Simulator;
  struct Parts;  // the machine's and the board's state, kept behind the facade
  const Simulator* owner_ = nullptr;
  unsigned boot_ = 0;
  bool dead_ = false;
  std::shared_ptr<const Parts> parts_;
  Scheduler scheduler_;
  BusLog::Positions log_;
  std::size_t reports_ = 0;
  std::size_t pins_seen_ = 0;
  std::size_t led_changes_ = 0;
  LedCodeDecoder led_decoder_;
};

}  // namespace velmo::sim
