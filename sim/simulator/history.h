#pragma once
// The board's past, for stepping backwards: while the board runs forward, snapshots are taken
// every so many instructions, and any earlier point is reached again by restoring the snapshot at
// or before it and running forward to it, which gives the same board bit for bit because the
// simulation is deterministic. The history is a Door in front of the Simulator's: every input
// from outside the simulation (a debugger's writes of memory or registers, flash programmed, the
// EEPROM's bytes or its fault, a pin driven, serial bytes, a power cut) goes through it, is logged
// against the instruction count and is given again when the run passes that count, so that a replay
// matches the original run. A reset starts the history again.
//
// Snapshots are denser near the present and thinned further back: when the history passes its
// memory cap, every other snapshot of the older half is dropped (checkpoints and the first
// snapshot are kept). The history starts at the last reset, or at the oldest snapshot kept.
//
// The present is the furthest point the board has run to. The board may stand anywhere between
// the start of the history and the present; running forward from the past is a replay up to the
// present and goes on live from there. A write while the board stands in the past starts a new
// future: the history after that point is dropped.
//
// A seek or a reverse run may replay much of the history. It asks the interruption check
// between its slices (a snapshot interval at the most); when that says stop, the operation ends
// where the board then stands, which is a point of the history like any other, and
// interrupted() says so.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulator/simulator.h"

namespace velmo::sim {

class History final : public Door {
 public:
  struct Options {
    std::uint64_t interval = 100'000;            // instructions between snapshots
    std::size_t memory_cap = 64u * 1024 * 1024;  // bytes of snapshots at the most
  };
  struct Stats {
    std::uint64_t first = 0;    // instruction count of the oldest point kept
    std::uint64_t present = 0;  // the furthest point run to
    std::size_t snapshots = 0;
    std::size_t checkpoints = 0;
    std::size_t memory = 0;  // bytes, as estimated
  };
  // Where a backward search ended.
  struct Found {
    Stop stop;
    bool at_start = false;     // nothing found: the board stands at the start of the history
    bool interrupted = false;  // the interruption check stopped the search where it stands
  };
  // Asked between the slices of a seek or a reverse run; true stops it.
  using InterruptionCheck = std::function<bool()>;

  // The history starts where `sim` stands: construct it (or restart()) right after a reset.
  History(Simulator& sim, Options options);

  // After the board's reset: the history starts here.
  void restart();
  // Forward, as Simulator::run and step, with snapshots taken on the way.
  Stop run(const RunUntil& until) override;
  Stop step(std::uint64_t instructions = 1);

  // Goes to instruction count `target`, back or forward (forward past the present runs on live).
  // False when the target lies before the start of the history or the board cannot reach it.
  bool seek(std::uint64_t target);
  // Back `instructions` instructions; stops at the start of the history.
  Found reverse_step(std::uint64_t instructions = 1);
  // Back to the last point before the board's position at which `until`'s breakpoints or
  // watchpoints stop a forward run; `count` such points back. At the start of the history when
  // there are not that many.
  Found reverse_continue(const RunUntil& until, unsigned count = 1);

  // ---- The door: inputs from outside the simulation ----
  // Each is given to the board and logged, so that replays give it again; one that the board
  // refuses changed nothing and is not logged. An input given while the board stands in the
  // past drops the future first: future_dropped() says so until the next input.
  void write_register(CoreReg reg, std::uint32_t value) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool erase_flash(std::uint32_t address, std::uint32_t size) override;
  bool program_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  Refusal write_eeprom(std::size_t address, std::span<const std::uint8_t> bytes) override;
  void set_eeprom_fault(const I2cFault& fault) override;
  bool drive_pin(PinCode pin, std::optional<bool> level) override;
  // Logged with the tick the bytes came at, which a replay gives them again at.
  void send_serial(std::span<const std::uint8_t> bytes) override;
  Refusal set_analog_input(unsigned channel, const AnalogInput& input) override;
  void power_cut(std::uint64_t seed) override;
  Refusal finish() override;
  // The board's reset, and the history starts again there.
  Refusal reset() override;
  // Passed on, not logged: a halt stops a run and changes nothing on the board.
  void request_halt() override { sim_.request_halt(); }
  // The last input was given while the board stood in the past and dropped the history after it.
  bool future_dropped() const { return future_dropped_; }

  // Goes to the first instruction boundary at or after simulated time `time` (back, or forward
  // live). False when it lies before the start of the history.
  bool seek_time(Ticks time);

  // The check that the following seeks and reverse runs ask; none by default.
  void set_interruption_check(InterruptionCheck check) { interruption_check_ = std::move(check); }
  // The last seek or reverse run was stopped by the interruption check.
  bool interrupted() const { return interrupted_; }

  // Keeps a snapshot of this point that thinning never drops.
  void checkpoint();
  Stats stats() const;
  std::uint64_t position() const { return sim_.instructions(); }
  bool in_past() const { return position() < present_; }

 private:
  struct Point {
    std::uint64_t count;
    Ticks time;
    Simulator::Snapshot snapshot;
    bool checkpoint;
  };
  struct Input {
    std::uint64_t count;
    std::function<void(Simulator&)> apply;
  };

  void take_snapshot(bool checkpoint);
  void thin();
  const Point* point_at_or_before(std::uint64_t count) const;
  // Runs forward with `until`, stopping at snapshot and input counts to keep both; an
  // interruptible run also stops (as Halted) between those slices when the check says so.
  Stop forward(const RunUntil& until, bool interruptible = false);
  // The interruption check, asked once more unless it has already stopped this operation.
  bool interruption_asked();
  bool seek_to(std::uint64_t target);
  bool seek_time_to(Ticks time);
  void apply_inputs_at(std::uint64_t count);
  // Restores `point` and takes up the inputs from there.
  void go_to(const Point& point);
  // A stop where the board stands.
  Stop here(StopCause cause) const;
  std::size_t first_input_from(std::uint64_t count) const;
  bool drop_future();
  void log_input(std::function<void(Simulator&)> apply);
  std::size_t snapshot_bytes() const;

  Simulator& sim_;
  Options options_;
  std::vector<Point> points_;  // by count
  std::vector<Input> inputs_;  // by count
  std::uint64_t present_ = 0;
  std::size_t next_input_ = 0;  // the first input not yet given at the board's position
  bool future_dropped_ = false;
  InterruptionCheck interruption_check_;
  bool interrupted_ = false;
};

}  // namespace velmo::sim
