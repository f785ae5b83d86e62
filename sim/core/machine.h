#pragma once
// The emulated LPC1343 core: Unicorn's Cortex-M3 instruction set, the flash and SRAM, the
// system control space, exception entry and return, and the run loop that keeps simulated time.
//
// Cycle model: every instruction takes one core cycle, exception entry 12 and exception return
// 12. A core cycle lasts DeviceBus::core_cycle_ticks() ticks as the clock setup stands, so
// time stays exact and the same for a given image, options and seed. A peripheral access
// happens at the start cycle of its instruction: the scheduler is advanced to that time before
// the access is dispatched. SysTick pends at the 1 to 0 step and the exception is taken at the
// next instruction boundary (after an IT block, which the engine does not split).
//
// Unicorn does not do M-profile exception entry and return, so the run loop does: it stops
// the engine at the cycle of a SysTick request, stacks the eight-word frame, sets LR to
// EXC_RETURN and starts the handler from the vector table; the handler's return to EXC_RETURN
// stops the engine again and the frame is unstacked.
//
// Busy waits (see BusyWaitDetector) are fast-forwarded to the next event by counting the
// skipped passes' cycles, unless fast-forward is off; both ways give identical results.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/busy-wait.h"
#include "core/cpu-state.h"
#include "core/device-bus.h"
#include "core/diagnostics.h"
#include "core/image.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "core/system-control-space.h"

struct uc_struct;

namespace velmo::sim {

struct MachineOptions {
  bool fast_forward = true;
  bool strict = false;  // a Violation report ends the run
};

enum class StopCause : std::uint8_t {
  Idle,      // thread mode at a branch to itself
  Deadline,  // the requested time was reached
  Check,     // the run's check asked to stop
  Fault,     // an exception without a handler, a fetch or access outside the memory map,
             // lock-up
  Stuck,     // a busy wait that nothing pending can end
  Strict,    // a Violation with strict checking
};

struct RunRequest {
  Ticks until = 0;  // stop at the first instruction boundary at or after this time
  bool stop_on_idle = true;
  Ticks check_every = 0;        // 0: no checks
  std::function<bool()> check;  // called every check_every ticks; true stops the run
};

struct RunOutcome {
  StopCause cause;
  std::string message;  // what happened, for Fault, Stuck and Strict
  CpuRegisters registers;
};

class MachineAccess;

class Machine {
 public:
  static constexpr std::uint64_t kExceptionEntryCycles = 12;
  static constexpr std::uint64_t kExceptionReturnCycles = 12;

  Machine(DeviceBus& bus, Scheduler& scheduler, Diagnostics& diagnostics, MachineOptions options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Chip reset with `image` in flash and SRAM holding `sram` (zeros when empty). The boot ROM
  // refuses an image whose vector words 0 to 7 do not sum to 0: the message says why, and the
  // core does not start. Otherwise SP comes from word 0 and PC from word 1.
  std::optional<std::string> reset(const Image& image, std::span<const std::uint8_t> sram = {});
  RunOutcome run(const RunRequest& request);

  Ticks now() const { return time_at(cycles_); }
  std::uint64_t cycles() const { return cycles_; }
  // Cycles that fast-forward skipped instead of running.
  std::uint64_t skipped_cycles() const { return skipped_; }
  CpuRegisters registers() const;
  bool in_handler() const { return !active_.empty(); }
  // Flash or SRAM contents; false when the range leaves them.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
  std::span<const std::uint8_t> sram() const { return sram_; }
  SystemControlSpace& scs() { return scs_; }

 private:
  friend class MachineAccess;  // the engine's callbacks
  struct Region;
  enum class Pending : std::uint8_t { None, Deadline, Idle, Stuck, Strict, CpuException };

  // Engine callbacks.
  void on_instruction(std::uint32_t address);
  std::uint64_t bus_read(std::uint32_t address, unsigned size);
  void bus_write(std::uint32_t address, unsigned size, std::uint32_t value);
  std::uint64_t scs_read(std::uint32_t offset, unsigned size);
  void scs_write(std::uint32_t offset, unsigned size, std::uint32_t value);
  std::uint64_t sram_read(std::uint32_t offset, unsigned size);
  void sram_write(std::uint32_t offset, unsigned size, std::uint64_t value);
  std::uint64_t ppb_read(std::uint32_t address);
  void ppb_write(std::uint32_t address);
  void on_invalid_access(int type, std::uint64_t address);
  void on_cpu_exception(std::uint32_t number);

  // Time.
  Ticks time_at(std::uint64_t cycle) const { return base_ticks_ + (cycle - base_cycle_) * tpc_; }
  std::uint64_t cycle_at(Ticks t) const;
  // Advances the models to the current instruction's time; true when events ran.
  bool sync_time();
  // After an access: a clock change, and the strict check.
  void after_access(bool clock_may_change);
  void check_strict();
  void update_stop_cycle();
  void fast_forward(std::uint32_t head, std::uint64_t pass);

  // Exceptions.
  bool can_take_interrupt() const;
  std::optional<std::string> enter_exception(std::uint32_t number, std::uint32_t return_address);
  std::optional<std::string> return_from_exception(std::uint32_t exc_return);
  std::optional<std::string> take_fault(std::uint32_t kind, const std::string& cause);
  std::optional<std::string> handle_engine_stop(int error);

  std::uint32_t read_reg(int reg) const;
  void write_reg(int reg, std::uint32_t value);
  bool write_words(std::uint32_t address, std::span<const std::uint32_t> words);
  bool read_words(std::uint32_t address, std::span<std::uint32_t> words) const;
  BusyWaitDetector::Registers snapshot() const;
  bool is_branch_to_self(std::uint32_t address) const;
  RunOutcome finish(StopCause cause, std::string message);

  DeviceBus& bus_;
  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  MachineOptions options_;
  SystemControlSpace scs_;
  BusyWaitDetector detector_;
  uc_struct* uc_ = nullptr;
  std::vector<std::unique_ptr<Region>> regions_;
  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> sram_;

  // The run's state.
  std::uint64_t cycles_ = 0;         // core cycles at the current instruction boundary
  std::uint64_t pending_cycle_ = 0;  // 1 while the last hooked instruction may not have run
  std::uint64_t skipped_ = 0;
  std::uint64_t base_cycle_ = 0;
  Ticks base_ticks_ = 0;
  Ticks tpc_ = 1;
  std::uint64_t stop_cycle_ = 0;
  std::uint64_t mask_poll_cycle_ = 0;
  Ticks until_ = 0;
  Ticks next_check_ = 0;
  bool stop_on_idle_ = true;
  std::uint32_t pc_ = 0;
  std::uint32_t last_pc_ = 0;
  std::uint32_t before_last_pc_ = 0;
  std::vector<std::uint32_t> active_;  // exceptions being handled, innermost last
  Pending pending_stop_ = Pending::None;
  std::string pending_message_;
  std::size_t reports_checked_ = 0;
  std::optional<std::string> reset_fault_;
  int invalid_type_ = 0;
  std::uint64_t invalid_address_ = 0;
  std::uint32_t cpu_exception_ = 0;
};

}  // namespace velmo::sim
