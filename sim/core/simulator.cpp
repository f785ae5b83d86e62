/*
 * Joins scheduler, board, bus adapter and machine into one simulated board and turns a run of the
 * firmware into a BootResult. The machine is handed the board as a DeviceBus, so the constructor
 * builds board, adapter and machine in that order. boot() clears what the previous run left,
 * prepares SRAM, resets the machine with the image, runs it and maps the stop cause to a BootEnd.
 * Without run_for, a periodic check picks LED changes out of the bus log and ends the run at a
 * repeated error code. The memory accessors look at the machine's state, with names resolved by
 * the image's symbols.
 */
#include "core/simulator.h"

#include <stdexcept>

#include "views/board-pins.h"

namespace velmo::sim {
namespace {

// SplitMix64: a small generator whose output is the same everywhere.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The same seed and boot index give the same bytes, while another index starts from another state;
// boot + 1 keeps boot 0 from starting at the bare seed. The loop writes eight bytes a step without
// an end check, so kSramSize must be a multiple of 8.
std::vector<std::uint8_t> seeded_sram(std::uint64_t seed, unsigned boot) {
  std::uint64_t state = seed ^ (0xA0761D6478BD642Full * (boot + 1));
  std::vector<std::uint8_t> bytes(kSramSize);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t r = splitmix64(state);
    // Lowest byte first, whatever the host's byte order: 0x1122334455667788 is stored as 88 77 66
    // up to 11.
    for (std::size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<std::uint8_t>(r >> (8 * b));
  }
  return bytes;
}

}  // namespace

// Forwards the machine's bus calls to the board. It holds a plain reference, so the board must
// outlive it: Simulator declares board, bus and machine in that order, and members are destroyed
// in reverse.
class Simulator::BoardBus final : public DeviceBus {
 public:
  explicit BoardBus(Board& board) : board_(board) {}
  std::vector<Range> ranges() const override {
    std::vector<Range> out;
    for (const MappedRange& r : board_.mapped_ranges()) out.push_back({r.base, r.size});
    return out;
  }
  std::optional<std::uint32_t> read(std::uint32_t address) override { return board_.read(address); }
  bool write(std::uint32_t address, std::uint32_t value) override {
    return board_.write(address, value);
  }
  bool read_has_side_effect(std::uint32_t address) const override {
    return board_.read_has_side_effect(address);
  }
  Ticks core_cycle_ticks() const override { return board_.core_cycle_ticks(); }
  std::string describe(std::uint32_t address) const override { return board_.describe(address); }

 private:
  Board& board_;
};

std::string_view describe(BootEnd end) {
  switch (end) {
    case BootEnd::Idle:
      return "idle";
    case BootEnd::ErrorCode:
      return "error code";
    case BootEnd::RunTime:
      return "run time reached";
    case BootEnd::TimedOut:
      return "timed out";
    case BootEnd::Fault:
      return "fault";
    case BootEnd::Stuck:
      return "stuck";
    case BootEnd::StrictViolation:
      return "strict violation";
    case BootEnd::Refused:
      return "refused by the boot ROM";
  }
  return "?";
}

Simulator::Simulator(const std::filesystem::path& image, SimulatorOptions options)
    : Simulator(Image::load(image), std::move(options)) {}

Simulator::Simulator(Image image, SimulatorOptions options)
    : options_(std::move(options)), image_(std::move(image)) {
  // Reads options_, since the initializer list has already moved from the parameter.
  board_ = std::make_unique<Board>(scheduler_, diagnostics_, bus_log_,
                                   BoardOptions{options_.eeprom_file, options_.eeprom_fault});
  bus_ = std::make_unique<BoardBus>(*board_);
  machine_ = std::make_unique<Machine>(
      *bus_, scheduler_, diagnostics_,
      MachineOptions{.fast_forward = options_.fast_forward, .strict = options_.strict});
}

// Defined here because unique_ptr needs the complete BoardBus to delete it, and the header only
// declares that class.
Simulator::~Simulator() = default;

// pins_seen_ is a cursor into the pin log, so a call scans only the changes added since the last
// one and keeps those of the LED. Log, cursor and led_changes_ must be cleared together, or
// changes would be skipped or counted twice.
bool Simulator::error_code_shown() {
  for (; pins_seen_ < bus_log_.pins.size(); ++pins_seen_) {
    if (bus_log_.pins[pins_seen_].pin == kPinLed) led_changes_.push_back(bus_log_.pins[pins_seen_]);
  }
  if (led_changes_.size() < 2) return false;
  const auto code = decode_led_code(led_changes_, kPinLed, machine_->now());
  return code && code->rounds >= options_.error_rounds;
}

BootResult Simulator::boot() {
  // The board's reset completes an EEPROM write cycle under way, so pending events go first.
  scheduler_.reset();
  bus_log_.clear();
  diagnostics_.clear();
  board_->reset();
  led_changes_.clear();
  pins_seen_ = 0;
  // Counted before the machine's reset, so a refused image uses up an index as well.
  const unsigned boot_index = boots_++;
  std::vector<std::uint8_t> sram;
  if (options_.seed) {
    sram = seeded_sram(*options_.seed, boot_index);
  } else if (options_.sram_fill) {
    sram.assign(kSramSize, *options_.sram_fill);
  }

  // `end` starts at zero, which is Idle. A new StopCause therefore needs its own case in the
  // switch below, or its boot would pass as ok().
  BootResult result{};
  if (auto refused = machine_->reset(image_, sram)) {
    result.end = BootEnd::Refused;
    result.message = *refused;
    return result;
  }

  RunRequest request;
  // With run_for neither idling nor an error code ends the run: stop_on_idle is off and no check
  // is installed.
  if (options_.run_for) {
    request.until = *options_.run_for;
    request.stop_on_idle = false;
  } else {
    request.until = options_.time_cap;
    request.check_every = 10 * kTicksPerMs;  // the LED code takes tens of ms a round
    request.check = [this] { return error_code_shown(); };
  }
  const RunOutcome outcome = machine_->run(request);
  result.time = machine_->now();
  result.registers = outcome.registers;
  result.message = outcome.message;
  switch (outcome.cause) {
    case StopCause::Idle:
      result.end = BootEnd::Idle;
      break;
    case StopCause::Check:
      result.end = BootEnd::ErrorCode;
      break;
    case StopCause::Deadline:
      result.end = options_.run_for ? BootEnd::RunTime : BootEnd::TimedOut;
      if (!options_.run_for) {
        result.message = "no idle and no error code after " +
                         std::to_string(options_.time_cap / kTicksPerMs) + " ms";
      }
      break;
    case StopCause::Fault:
      result.end = BootEnd::Fault;
      break;
    case StopCause::Stuck:
      result.end = BootEnd::Stuck;
      break;
    case StopCause::Strict:
      result.end = BootEnd::StrictViolation;
      break;
  }
  // Catches violations that were reported without stopping the run. Only an ok() result is
  // replaced, so a fault or timeout keeps its own cause and message; the first violation in the
  // list gives the message.
  if (options_.strict && result.ok()) {
    for (const Report& r : diagnostics_.reports()) {
      if (r.severity == Severity::Violation) {
        result.end = BootEnd::StrictViolation;
        result.message = "strict: " + r.source + ": " + r.message;
        break;
      }
    }
  }
  (void)error_code_shown();
  // The call above takes in LED changes since the last check, or all of them after a run_for boot,
  // which has no check. error_rounds is not applied here, so a code seen for fewer rounds can
  // still be returned.
  result.led_code = decode_led_code(led_changes_, kPinLed, machine_->now());
  return result;
}

std::vector<std::uint8_t> Simulator::memory(std::uint32_t address, std::size_t size) const {
  std::vector<std::uint8_t> bytes(size);
  if (!machine_->read_memory(address, bytes)) {
    throw std::invalid_argument("the range at " + std::to_string(address) + " of " +
                                std::to_string(size) + " bytes is not in flash or SRAM");
  }
  return bytes;
}

std::vector<std::uint8_t> Simulator::memory(std::string_view symbol) const {
  const Symbol& s = image_.symbols().at(symbol);
  return memory(s.address, s.size);
}

std::uint32_t Simulator::address_of(std::string_view symbol) const {
  return image_.symbols().at(symbol).address;
}

std::uint32_t Simulator::read_u32(std::string_view symbol) const {
  const std::vector<std::uint8_t> b = memory(address_of(symbol), 4);
  // Little-endian: 78 56 34 12 gives 0x12345678. The top byte is cast first because it would
  // otherwise be shifted as a signed int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint8_t Simulator::read_u8(std::string_view symbol) const {
  return memory(address_of(symbol), 1)[0];
}

}  // namespace velmo::sim
