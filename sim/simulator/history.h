#pragma once
// The board's past, for stepping backwards: while the board runs forward, snapshots are taken
// every so many instructions, and any earlier point is reached again by restoring the snapshot at
// or before it and running forward to it, which gives the same board bit for bit because the
// simulation is deterministic. Inputs that do not come from the simulation itself (a debugger's
// writes of memory or registers, an EEPROM fault switched on or off) are logged against the
// instruction count and given again when the run passes that count, so that a replay matches
// the original run.
//
// Snapshots are denser near the present and thinned further back: when the history passes its
// memory cap, every other snapshot of the older half is dropped (checkpoints and the first
// snapshot are kept). The history starts at the last reset, or at the oldest snapshot kept.
//
// The present is the furthest point the board has run to. The board may stand anywhere between
// the start of the history and the present; running forward from the past is a replay up to the
// present and goes on live from there. A write while the board stands in the past starts a new
// future: the history after that point is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "simulator/simulator.h"

namespace velmo::sim {

class History {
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
    bool at_start = false;  // nothing found: the board stands at the start of the history
  };

  // The history starts where `sim` stands: construct it (or restart()) right after a reset.
  History(Simulator& sim, Options options);

  // After the board's reset: the history starts here.
  void restart();
  // Forward, as Simulator::run and step, with snapshots taken on the way.
  Stop run(const RunUntil& until);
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

  // Inputs from outside the simulation, logged so that replays give them again. A write while
  // the board stands in the past drops the future first; `dropped` says so.
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes,
                    bool* dropped = nullptr);
  void write_register(CoreReg reg, std::uint32_t value, bool* dropped = nullptr);
  void set_eeprom_fault(const I2cFault& fault, bool* dropped = nullptr);
  // EEPROM bytes set from outside (the part's array, and the file as after a write cycle).
  void set_eeprom(std::size_t address, std::span<const std::uint8_t> bytes,
                  bool* dropped = nullptr);
  bool erase_flash(std::uint32_t address, std::uint32_t size, bool* dropped = nullptr);
  bool program_flash(std::uint32_t address, std::span<const std::uint8_t> bytes,
                     bool* dropped = nullptr);

  // Goes to the first instruction boundary at or after simulated time `time` (back, or forward
  // live). False when it lies before the start of the history.
  bool seek_time(Ticks time);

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
  // Runs forward with `until`, stopping at snapshot and input counts to keep both.
  Stop forward(const RunUntil& until);
  void apply_inputs_at(std::uint64_t count);
  // Restores `point` and takes up the inputs from there.
  void go_to(const Point& point);
  // A stop where the board stands.
  Stop here(StopCause cause) const;
  std::size_t first_input_from(std::uint64_t count) const;
  bool drop_future();
  void log_input(std::function<void(Simulator&)> apply, bool* dropped);
  std::size_t snapshot_bytes() const;

  Simulator& sim_;
  Options options_;
  std::vector<Point> points_;  // by count
  std::vector<Input> inputs_;  // by count
  std::uint64_t present_ = 0;
  std::size_t next_input_ = 0;  // the first input not yet given at the board's position
};

}  // namespace velmo::sim
