#include "simulator/simulator.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "board/board.h"
#include "board/wiring.h"
#include "core/machine.h"
#include "models/adc.h"
#include "models/uart.h"

namespace velmo::sim {
namespace {

// SplitMix64: a small generator whose output is the same everywhere.
std::uint64_t splitmix64(std::uint64_t& state) {
  // Only this additive step is kept in the state; the mixing below works on a copy. The unsigned
  // wrap-around is well defined and part of the sequence.
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The same seed and boot index give the same bytes, so a run can be repeated, while each boot of
// one simulator starts from a different state. The + 1 keeps the factor from being zero for boot
// 0.
std::vector<std::uint8_t> seeded_sram(std::uint64_t seed, unsigned boot) {
  std::uint64_t state = seed ^ (0xA0761D6478BD642Full * (boot + 1));
  std::vector<std::uint8_t> bytes(kSramSize);
  // Each pass writes eight bytes with no bound check inside, so kSramSize has to be a multiple of
  // 8.
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t r = splitmix64(state);
    // Shifts take the lowest byte first, so the contents do not depend on the host's byte order:
    // 0x0807060504030201 is stored as 01, 02 and so on up to 08.
    for (std::size_t b = 0; b < 8; ++b) bytes[i + b] = static_cast<std::uint8_t>(r >> (8 * b));
  }
  return bytes;
}

// The LED code takes tens of ms a round: a look every 10 ms of board time, at whole multiples
// of it since the reset, so that a run cut into slices looks at the same moments.
constexpr Ticks kErrorCheckEvery = 10 * kTicksPerMs;

// Starting capacities of 65 536 and 32 768 entries, not limits: what bounds the logs is
// bus_log_limit, tested during a run.
constexpr std::size_t kPinChangesReserved = 1 << 16;
constexpr std::size_t kLcdBytesReserved = 1 << 15;

}  // namespace

struct Simulator::Snapshot::Parts {
  Machine::State machine;
  Board::State board;
};

std::string_view describe_boot_end(StopCause cause) {
  switch (cause) {
    case StopCause::Time:
      return "run time reached";
    case StopCause::Strict:
      return "strict violation";
    case StopCause::NotStarted:
      return "refused by the boot ROM";
    case StopCause::WallLimit:
      return "wall limit reached";
    case StopCause::Lockup:  // (a boot ends as Fault)
      return "fault";
    default:  // idle, error code, timed out, fault, stuck, bus log full
      return describe(cause);
  }
}

Simulator::Simulator(const std::filesystem::path& image, SimulatorOptions options)
    : Simulator(Image::load(image), std::move(options)) {}

Simulator::Simulator(Image image, SimulatorOptions options)
    : options_(std::move(options)), image_(std::move(image)) {
  // Room from the start for what a normal boot logs (some 36 000 pin changes, 18 000 SPI frames
  // and LCD bytes): growing there would copy each log several times, and every copy touches
  // fresh pages. Reserved, not touched: a shorter run costs nothing more.
  bus_log_.pins.reserve(kPinChangesReserved);
  bus_log_.spi.reserve(kLcdBytesReserved);
  bus_log_.lcd.reserve(kLcdBytesReserved);
  board_ = std::make_unique<Board>(
      scheduler_, diagnostics_, bus_log_,
      BoardOptions{options_.eeprom_file, options_.eeprom_fault, options_.lcd_connected});
  machine_ = std::make_unique<Machine>(
      *board_, scheduler_, diagnostics_,
      MachineOptions{.fast_forward = options_.fast_forward, .strict = options_.strict});
  (void)machine_->write_memory(kFlashBase, image_.flash(), true);
  crp_ = crp_level_of_flash(machine_->flash());
  for (const auto& [channel, input] : options_.analog_inputs) {
    if (Refusal why = set_analog_input(channel, input)) throw std::invalid_argument(*why);
  }
}

Simulator::~Simulator() = default;

// ---- Reads through the facade ----

CpuRegisters Simulator::registers() const { return machine_->registers(); }
std::uint32_t Simulator::read_register(CoreReg reg) const { return machine_->read_register(reg); }
std::span<const std::uint8_t> Simulator::flash() const { return machine_->flash(); }
std::span<const std::uint8_t> Simulator::sram() const { return machine_->sram(); }
PanelImage Simulator::panel() const { return board_->panel(); }
bool Simulator::led() const { return board_->led(); }
const AnalogInput& Simulator::analog_input(unsigned channel) const {
  return board_->device<Adc>("adc").input(channel);
}
const Eeprom24xx::Memory& Simulator::eeprom() const { return board_->eeprom(); }
const I2cFault& Simulator::eeprom_fault() const { return board_->eeprom_fault(); }
const std::vector<ExceptionEvent>& Simulator::exception_log() const {
  return machine_->exception_log();
}
EngineTraffic Simulator::engine_traffic() const {
  const Machine::EngineTraffic& t = machine_->engine_traffic();
  return {.instructions = t.instructions, .accesses = t.accesses};
}
void Simulator::set_observer(ExecutionObserver* observer) { machine_->set_observer(observer); }
Ticks Simulator::now() const { return machine_->now(); }
std::uint64_t Simulator::instructions() const { return machine_->instructions(); }
std::uint64_t Simulator::cycles() const { return machine_->cycles(); }
std::uint64_t Simulator::slept_cycles() const { return machine_->slept_cycles(); }

// ---- The LED's error code ----

bool Simulator::error_code_shown() const {
  const auto code = led_code();
  return code && code->rounds >= options_.error_rounds;
}

std::optional<LedCode> Simulator::led_code() const {
  const Ticks now = machine_->now();
  for (; pins_seen_ < bus_log_.pins.size() && bus_log_.pins[pins_seen_].time <= now; ++pins_seen_) {
    const PinChange& change = bus_log_.pins[pins_seen_];
    if (change.pin != kPinLed) continue;
    ++led_changes_;
    led_decoder_.add(change.time, change.level);
  }
  if (led_changes_ < 2) return std::nullopt;
  return led_decoder_.code(now);
}

std::size_t Simulator::bus_log_entries() const { return bus_log_.size(); }

// ---- Run control ----

Refusal Simulator::reset() {
  // The board's reset completes an EEPROM write cycle under way, so pending events go first.
  scheduler_.reset();
  bus_log_.clear();
  diagnostics_.clear();
  board_->reset();
  led_changes_ = 0;
  led_decoder_ = LedCodeDecoder();
  // The reset returns the LED's pin to an input, whose pull-up the log records as a rise; the
  // LED is dark then (nothing drives it), so the code is read from what the firmware does after.
  pins_seen_ = bus_log_.pins.size();
  const unsigned boot_index = boots_++;
  std::vector<std::uint8_t> sram;
  if (options_.seed) {
    sram = seeded_sram(*options_.seed, boot_index);
  } else if (options_.sram_fill) {
    sram.assign(kSramSize, *options_.sram_fill);
  }
  crp_ = crp_level_of_flash(machine_->flash());
  auto refused = machine_->reset_with_flash(sram);
  dead_ = refused.has_value();
  return refused;
}

void Simulator::request_halt() { machine_->request_halt(); }

Stop Simulator::stop_from(Stop stop) {
  if (stop.cause == StopCause::Fault || stop.cause == StopCause::Lockup) dead_ = true;
  return stop;
}

Stop Simulator::run(const RunUntil& until) {
  if (dead_) {
    return Stop{.cause = StopCause::NotStarted,
                .pc = machine_->registers().pc,
                .time = now(),
                .instructions = instructions(),
                .watch = std::nullopt,
                .message = "the board cannot go on: reset it first"};
  }
  RunRequest request;
  request.until = until.time.value_or(kForever);
  request.stop_on_idle = until.idle;
  request.instructions = until.instructions;
  request.breakpoints.reserve(until.breakpoints.size());
  for (std::uint32_t b : until.breakpoints) request.breakpoints.push_back(b & ~1u);
  request.watchpoints = until.watchpoints;
  // Every run looks at the bus log's size and the host time too, whatever it was asked for, so
  // that no firmware can take the host's memory or keep a run going for ever.
  const auto started = std::chrono::steady_clock::now();
  check_stop_.reset();
  request.check_every = kErrorCheckEvery;
  request.check = [this, started, error_code = until.error_code] {
    if (bus_log_entries() >= options_.bus_log_limit) {
      check_stop_ = StopCause::LogFull;
    } else if (options_.wall_limit &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >
                   *options_.wall_limit) {
      check_stop_ = StopCause::WallLimit;
    } else if (error_code && error_code_shown()) {
      check_stop_ = StopCause::ErrorCode;
    }
    return check_stop_.has_value();
  };
  Stop stop = stop_from(machine_->run(request));
  if (stop.cause == StopCause::Check && check_stop_) {
    stop.cause = *check_stop_;
    if (stop.cause == StopCause::LogFull) {
      stop.message = "the bus log reached its limit of " + std::to_string(options_.bus_log_limit) +
                     " entries (pin changes, I2C events, SPI frames, LCD bytes): the run is "
                     "ended so that it cannot take the host's memory";
    } else if (stop.cause == StopCause::WallLimit) {
      stop.message = "the run took more than " + std::to_string(*options_.wall_limit) +
                     " s of host time (the wall limit) at " + std::to_string(to_ms(stop.time)) +
                     " ms of board time";
    }
  }
  return stop;
}

// A default RunUntil has no breakpoints, time bound, idle or LED condition, so the count ends the
// run unless a fault, another machine stop or the log and host-time guards come first.
Stop Simulator::step(std::uint64_t instructions) {
  RunUntil until;
  until.instructions = instructions;
  return run(until);
}

std::optional<std::string> Simulator::first_violation() const {
  for (const Report& r : diagnostics_.reports()) {
    if (r.severity == Severity::Violation) return r.source + ": " + r.message;
  }
  return std::nullopt;
}

BootResult Simulator::boot() { return boot(BootSlices{}); }

BootResult Simulator::boot(const BootSlices& slices) {
  BootResult result{};
  if (auto refused = reset()) {
    result.cause = StopCause::NotStarted;
    result.message = *refused;
    return result;
  }
  const Ticks end = options_.run_for.value_or(options_.time_cap);
  NextSlice next = slices.between ? slices.between(*this) : NextSlice::RunToIdle;
  bool host_ended = false;
  while (true) {
    if (next == NextSlice::End) {
      static_cast<Stop&>(result) = Stop{.cause = StopCause::Time,
                                        .pc = machine_->registers().pc,
                                        .time = now(),
                                        .instructions = instructions(),
                                        .watch = std::nullopt,
                                        .message = "ended from the host's side"};
      host_ended = true;
      break;
    }
    RunUntil until;
    until.time = slices.between ? std::min(end, now() + std::max<Ticks>(slices.every, 1)) : end;
    until.idle = !options_.run_for && next == NextSlice::RunToIdle;
    until.error_code = !options_.run_for;
    static_cast<Stop&>(result) = run(until);
    if (!slices.between || result.cause != StopCause::Time || result.time >= end) break;
    next = slices.between(*this);
  }
  conclude_boot(result, host_ended);
  return result;
}

void Simulator::conclude_boot(BootResult& result, bool host_ended) const {
  result.registers = machine_->registers();
  switch (result.cause) {
    case StopCause::Time:
      if (!options_.run_for && !host_ended) {
        result.cause = StopCause::TimedOut;
        result.message = "no idle and no error code after " +
                         std::to_string(options_.time_cap / kTicksPerMs) + " ms";
      }
      break;
    case StopCause::Lockup:  // a boot tells a lock-up as the fault it is
    case StopCause::NotStarted:
      result.cause = StopCause::Fault;
      break;
    case StopCause::Breakpoint:  // a boot asks for none of these
    case StopCause::Watchpoint:
    case StopCause::Steps:
    case StopCause::Halted:
    case StopCause::Check:
      result.cause = StopCause::TimedOut;
      break;
    default:  // idle, error code, fault, stuck, strict, the limits: as they are
      break;
  }
  if (options_.strict && result.ok()) {
    if (auto violation = first_violation()) {
      result.cause = StopCause::Strict;
      result.message = "strict: " + *violation;
    }
  }
  result.led_code = led_code();
}

SerialLineState Simulator::serial_line() const {
  const Uart& uart = board_->device<Uart>("uart");
  return {.to_receive = uart.bytes_to_receive(),
          .sending = (uart.line_status() & Uart::TEMT) == 0,
          .receiving = uart.can_receive()};
}

// ---- Snapshots ----

Simulator::Snapshot Simulator::snapshot() const {
  Snapshot s;
  s.owner_ = this;
  s.boot_ = boots_;
  s.dead_ = dead_;
  s.parts_ = std::make_shared<const Snapshot::Parts>(
      Snapshot::Parts{.machine = machine_->state(), .board = board_->state()});
  s.scheduler_ = scheduler_;
  s.log_ = bus_log_.positions();
  s.reports_ = diagnostics_.reports().size();
  s.led_changes_ = led_changes_;
  s.led_decoder_ = led_decoder_;
  s.pins_seen_ = pins_seen_;
  return s;
}

void Simulator::restore(const Snapshot& s) {
  if (s.owner_ != this || !s.parts_) {
    throw std::invalid_argument("the snapshot was taken of another simulator");
  }
  if (s.boot_ != boots_) {
    throw std::invalid_argument("the snapshot was taken in an earlier boot");
  }
  const BusLog::Positions now = bus_log_.positions();
  if (s.log_.ahead_of(now) || s.reports_ > diagnostics_.reports().size()) {
    // The logs keep what happened up to now; a later point's entries are not there to give back.
    throw std::invalid_argument("the snapshot is ahead of the bus log: run forward to it instead");
  }
  machine_->restore(s.parts_->machine);
  board_->restore(s.parts_->board);
  scheduler_ = s.scheduler_;
  bus_log_.truncate(s.log_);
  diagnostics_.truncate(s.reports_);
  led_changes_ = s.led_changes_;
  led_decoder_ = s.led_decoder_;
  pins_seen_ = s.pins_seen_;
  dead_ = s.dead_;
}

}  // namespace velmo::sim
