#include "simulator/history.h"

#include <algorithm>

#include "board/board.h"
#include "core/machine.h"

namespace velmo::sim {
namespace {

bool is_breakpoint(const RunUntil& until, std::uint32_t pc) {
  return std::any_of(until.breakpoints.begin(), until.breakpoints.end(),
                     [&](std::uint32_t b) { return (b & ~1u) == pc; });
}

// A forward run that can only stop where `until`'s breakpoints and watchpoints say, up to a
// number of instructions.
RunUntil search_of(const RunUntil& until, std::uint64_t instructions) {
  RunUntil search;
  search.breakpoints = until.breakpoints;
  search.watchpoints = until.watchpoints;
  search.instructions = instructions;
  return search;
}

}  // namespace

History::History(Simulator& sim, Options options) : sim_(sim), options_(options) {
  options_.interval = std::max<std::uint64_t>(1, options_.interval);
  restart();
}

void History::restart() {
  points_.clear();
  inputs_.clear();
  next_input_ = 0;
  future_dropped_ = false;
  present_ = sim_.instructions();
  take_snapshot(false);
}

std::size_t History::snapshot_bytes() const {
  // SRAM, the models and the core's state; flash is shared between snapshots until it changes.
  return kSramSize + sizeof(Board::State) + sizeof(Machine::State) + sizeof(Point) + 4096;
}

void History::take_snapshot(bool checkpoint) {
  const std::uint64_t count = sim_.instructions();
  auto at = std::lower_bound(points_.begin(), points_.end(), count,
                             [](const Point& p, std::uint64_t c) { return p.count < c; });
  if (at != points_.end() && at->count == count) {
    at->checkpoint = at->checkpoint || checkpoint;
    return;
  }
  points_.insert(at, Point{count, sim_.now(), sim_.snapshot(), checkpoint});
  thin();
}

void History::thin() {
  while (points_.size() * snapshot_bytes() > options_.memory_cap) {
    // Every other snapshot of the older half goes; the first and the checkpoints stay.
    const std::size_t older = points_.size() / 2;
    std::vector<Point> kept;
    kept.reserve(points_.size());
    bool dropped = false;
    for (std::size_t i = 0; i < points_.size(); ++i) {
      const bool droppable = i > 0 && i < older && !points_[i].checkpoint && i % 2 == 1;
      if (droppable) {
        dropped = true;
      } else {
        kept.push_back(std::move(points_[i]));
      }
    }
    points_ = std::move(kept);
    if (!dropped) return;  // only checkpoints left to drop: the cap gives way to them
  }
}

const History::Point* History::point_at_or_before(std::uint64_t count) const {
  auto after = std::upper_bound(points_.begin(), points_.end(), count,
                                [](std::uint64_t c, const Point& p) { return c < p.count; });
  if (after == points_.begin()) return nullptr;
  return &*(after - 1);
}

std::size_t History::first_input_from(std::uint64_t count) const {
  return static_cast<std::size_t>(
      std::lower_bound(inputs_.begin(), inputs_.end(), count,
                       [](const Input& in, std::uint64_t c) { return in.count < c; }) -
      inputs_.begin());
}

void History::go_to(const Point& point) {
  sim_.restore(point.snapshot);
  next_input_ = first_input_from(point.count);
}

Stop History::here(StopCause cause) const {
  return Stop{.cause = cause,
              .pc = sim_.registers().pc,
              .time = sim_.now(),
              .instructions = sim_.instructions(),
              .watch = std::nullopt,
              .message = ""};
}

void History::apply_inputs_at(std::uint64_t count) {
  while (next_input_ < inputs_.size() && inputs_[next_input_].count <= count) {
    if (inputs_[next_input_].count == count) inputs_[next_input_].apply(sim_);
    ++next_input_;
  }
}

bool History::interruption_asked() {
  if (!interrupted_ && interruption_check_ && interruption_check_()) interrupted_ = true;
  return interrupted_;
}

Stop History::forward(const RunUntil& until, bool interruptible) {
  const std::uint64_t start = sim_.instructions();
  // The instruction count the run ends at; no end when it asks for no count.
  const std::uint64_t end = until.instructions ? start + *until.instructions : ~std::uint64_t{0};
  bool first = true;
  for (;;) {
    const std::uint64_t at = sim_.instructions();
    apply_inputs_at(at);
    std::uint64_t boundary = (at / options_.interval + 1) * options_.interval;
    if (next_input_ < inputs_.size()) boundary = std::min(boundary, inputs_[next_input_].count);
    boundary = std::min(boundary, end);
    if (!first && is_breakpoint(until, sim_.registers().pc)) {
      // A slice ended on a breakpoint: the next slice would start on it and pass it by.
      return here(StopCause::Breakpoint);
    }
    if (!first && interruptible && interruption_asked()) return here(StopCause::Halted);
    first = false;
    RunUntil slice = until;
    slice.instructions = boundary - at;
    Stop stop = sim_.run(slice);
    present_ = std::max(present_, sim_.instructions());
    if (stop.cause != StopCause::Steps) return stop;
    if (sim_.instructions() >= end) return stop;
    if (sim_.instructions() % options_.interval == 0) take_snapshot(false);
  }
}

Stop History::run(const RunUntil& until) { return forward(until); }

Stop History::step(std::uint64_t instructions) {
  RunUntil until;
  until.instructions = instructions;
  return forward(until);
}

bool History::seek(std::uint64_t target) {
  interrupted_ = false;
  return seek_to(target);
}

bool History::seek_to(std::uint64_t target) {
  if (points_.empty() || target < points_.front().count) return false;
  // Forward from where the board stands when the target is ahead of it; a snapshot later than
  // the board's position cannot be restored (its log entries are not here yet).
  if (sim_.instructions() > target) {
    const Point* point = point_at_or_before(target);
    go_to(*point);
  }
  const std::uint64_t from = sim_.instructions();
  if (target > from) {
    RunUntil until;
    until.instructions = target - from;
    (void)forward(until, true);
  }
  apply_inputs_at(sim_.instructions());
  return sim_.instructions() == target;
}

History::Found History::reverse_step(std::uint64_t instructions) {
  interrupted_ = false;
  const std::uint64_t first = points_.front().count;
  bool at_start = false;
  for (std::uint64_t i = 0; i < instructions && !at_start && !interruption_asked(); ++i) {
    const std::uint64_t from = sim_.instructions();
    if (from <= first) {
      at_start = true;
      break;
    }
    // The nearest point before this one that a single step forward leaves: not every count is
    // one (an instruction that an IT block skips is counted with the one before it), so a seek
    // that lands back here tries one count further back.
    for (std::uint64_t back = 1; back <= from - first && !interruption_asked(); ++back) {
      seek_to(from - back);
      if (sim_.instructions() < from) break;
    }
    if (interrupted_) break;
    if (sim_.instructions() >= from) at_start = true;
  }
  if (interrupted_) return {here(StopCause::Halted), false, true};
  return {here(StopCause::Steps), at_start, false};
}

History::Found History::reverse_continue(const RunUntil& until, unsigned count) {
  interrupted_ = false;
  const std::uint64_t present_position = sim_.instructions();
  std::uint64_t segment_end = present_position;
  unsigned needed = std::max(1u, count);
  // Segments between snapshots, newest first; each is replayed and its hits kept. A replay may
  // take snapshots that thinning dropped and thin again, so each segment's start is looked up
  // by count, and no reference into the snapshots is held across a replay.
  while (segment_end > points_.front().count) {
    if (interruption_asked()) return {here(StopCause::Halted), false, true};
    const Point& point = *point_at_or_before(segment_end - 1);
    const std::uint64_t segment_start = point.count;
    go_to(point);
    std::vector<Stop> hits;
    if (is_breakpoint(until, sim_.registers().pc)) {
      hits.push_back(here(StopCause::Breakpoint));
    }
    while (sim_.instructions() < segment_end) {
      const Stop stop = forward(search_of(until, segment_end - sim_.instructions()), true);
      if (interrupted_) return {here(StopCause::Halted), false, true};
      if (stop.cause == StopCause::Breakpoint) {
        if (stop.instructions < segment_end) hits.push_back(stop);
      } else if (stop.cause == StopCause::Watchpoint) {
        // Going backwards, the board stops before the instruction that made the access.
        Stop before = stop;
        before.instructions = stop.instructions - 1;
        before.pc = stop.watch ? stop.watch->pc : stop.pc;
        if (before.instructions < segment_end) hits.push_back(before);
      } else if (stop.cause != StopCause::Steps) {
        break;  // the board cannot go on (a fault): nothing further in this segment
      }
    }
    if (hits.size() >= needed) {
      const Stop hit = hits[hits.size() - needed];
      seek_to(hit.instructions);
      if (interrupted_) return {here(StopCause::Halted), false, true};
      Stop stop = hit;
      stop.time = sim_.now();
      stop.pc = sim_.registers().pc;
      return {stop, false, false};
    }
    needed -= static_cast<unsigned>(hits.size());
    segment_end = segment_start;
  }
  seek_to(points_.front().count);
  if (interrupted_) return {here(StopCause::Halted), false, true};
  return {here(StopCause::Steps), true, false};
}

bool History::drop_future() {
  const std::uint64_t at = sim_.instructions();
  if (at >= present_) return false;
  points_.erase(std::upper_bound(points_.begin(), points_.end(), at,
                                 [](std::uint64_t c, const Point& p) { return c < p.count; }),
                points_.end());
  inputs_.erase(std::upper_bound(inputs_.begin(), inputs_.end(), at,
                                 [](std::uint64_t c, const Input& in) { return c < in.count; }),
                inputs_.end());
  next_input_ = inputs_.size();
  present_ = at;
  return true;
}

void History::log_input(std::function<void(Simulator&)> apply) {
  // The input is given now; the history after this point (if the board stands in the past) is
  // no longer what would happen.
  future_dropped_ = drop_future();
  inputs_.push_back(Input{sim_.instructions(), std::move(apply)});
  next_input_ = inputs_.size();
}

void History::write_register(CoreReg reg, std::uint32_t value) {
  sim_.write_register(reg, value);
  log_input([reg, value](Simulator& sim) { sim.write_register(reg, value); });
}

bool History::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!sim_.write_memory(address, bytes)) return false;  // refused: nothing changed
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  log_input([address, copy](Simulator& sim) { (void)sim.write_memory(address, copy); });
  return true;
}

bool History::erase_flash(std::uint32_t address, std::uint32_t size) {
  if (!sim_.erase_flash(address, size)) return false;
  log_input([address, size](Simulator& sim) { (void)sim.erase_flash(address, size); });
  return true;
}

bool History::program_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!sim_.program_flash(address, bytes)) return false;
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  log_input([address, copy](Simulator& sim) { (void)sim.program_flash(address, copy); });
  return true;
}

Refusal History::write_eeprom(std::size_t address, std::span<const std::uint8_t> bytes) {
  const std::size_t size = sim_.eeprom().size();
  Refusal refusal = sim_.write_eeprom(address, bytes);
  // Refused for the range: nothing changed. Refused for the file: the bytes are in the part.
  if (address > size || bytes.size() > size - address) return refusal;
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  log_input([address, copy](Simulator& sim) { (void)sim.write_eeprom(address, copy); });
  return refusal;
}

void History::set_eeprom_fault(const I2cFault& fault) {
  sim_.set_eeprom_fault(fault);
  log_input([fault](Simulator& sim) { sim.set_eeprom_fault(fault); });
}

bool History::drive_pin(PinCode pin, std::optional<bool> level) {
  if (!sim_.drive_pin(pin, level)) return false;
  log_input([pin, level](Simulator& sim) { (void)sim.drive_pin(pin, level); });
  return true;
}

void History::send_serial(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  const Ticks at = sim_.now();
  sim_.send_serial(bytes);
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  log_input([at, copy](Simulator& sim) { sim.send_serial_at(at, copy); });
}

Refusal History::set_analog_input(unsigned channel, const AnalogInput& input) {
  if (Refusal refusal = sim_.set_analog_input(channel, input)) return refusal;
  log_input([channel, input](Simulator& sim) { (void)sim.set_analog_input(channel, input); });
  return std::nullopt;
}

void History::power_cut(std::uint64_t seed) {
  sim_.power_cut(seed);
  log_input([seed](Simulator& sim) { sim.power_cut(seed); });
}

Refusal History::finish() {
  Refusal refusal = sim_.finish();
  log_input([](Simulator& sim) { (void)sim.finish(); });
  return refusal;
}

Refusal History::reset() {
  Refusal refusal = sim_.reset();
  restart();
  return refusal;
}

bool History::seek_time(Ticks time) {
  interrupted_ = false;
  return seek_time_to(time);
}

bool History::seek_time_to(Ticks time) {
  if (points_.empty() || time < points_.front().time) return false;
  if (sim_.now() > time) {
    // The last snapshot at or before the time; snapshots are in order of time as of count.
    auto after = std::upper_bound(points_.begin(), points_.end(), time,
                                  [](Ticks t, const Point& p) { return t < p.time; });
    const Point& point = *(after - 1);
    go_to(point);
  }
  RunUntil until;
  until.time = time;
  const Stop stop = forward(until, true);
  apply_inputs_at(sim_.instructions());
  return stop.cause == StopCause::Time || sim_.now() >= time;
}

void History::checkpoint() { take_snapshot(true); }

History::Stats History::stats() const {
  Stats s;
  s.first = points_.empty() ? 0 : points_.front().count;
  s.present = present_;
  s.snapshots = points_.size();
  s.checkpoints = static_cast<std::size_t>(
      std::count_if(points_.begin(), points_.end(), [](const Point& p) { return p.checkpoint; }));
  s.memory = points_.size() * snapshot_bytes();
  return s;
}

}  // namespace velmo::sim
