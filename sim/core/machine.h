#pragma once
// The emulated LPC1343 core: Unicorn's Cortex-M3 instruction set (core/engine.h), the flash and
// SRAM (core/memory.h), the system control space, the exception model (core/exception-model.h),
// and the run loop that keeps simulated time and stops where it is asked to.
//
// Cycle model: each instruction takes the core cycles of the Cortex-M3's timing tables
// (core/instruction-timing.h: branches with their pipeline refill, loads, multiple transfers,
// divides), plus the flash's wait states where a taken branch reaches another flash line or a
// literal load one that the line buffer does not hold; exception entry takes 12 cycles and
// exception return 12, tail-chaining 6, each plus the wait states of the fetches it makes from
// flash (the vector and the handler's first instruction; on return the one at the return
// address). A core cycle lasts
// DeviceBus::core_cycle_ticks() ticks as the clock setup stands, so time stays exact and the
// same for a given image, options and seed. A peripheral access happens at the start cycle of
// its instruction: the scheduler is advanced to that time before the access is dispatched.
// SysTick pends at the 1 to 0 step and the exception is taken at the next instruction boundary
// (after an IT block, which the engine does not split); so is an interrupt whose line a block
// raises (core/nvic.h), and while an interrupt is enabled the engine stops at every scheduled
// event, so that one raised there is taken when it is due. Exceptions preempt by priority,
// tail-chain and arrive late as the Cortex-M3 does them (core/exception-model.h).
//
// Unicorn does not do M-profile exception entry and return, so the run loop does: it stops
// the engine at the cycle of a SysTick request, stacks the eight-word frame, sets LR to
// EXC_RETURN and starts the handler from the vector table; the handler's return to EXC_RETURN
// stops the engine again and the frame is unstacked.
//
// Busy waits and counted loops are fast-forwarded (core/fast-forward.h): their passes are
// skipped and their cycles and instructions counted, unless fast-forward is off; both ways give
// identical results.
//
// The machine's parts, by file: machine.cpp construction, registers, reset and snapshots;
// machine-run.cpp the instruction hook, time and the run loop; machine-bus.cpp memory routing
// and watchpoints; machine-exceptions.cpp the exceptions between runs of the engine;
// machine-fast-forward.cpp the fast-forward plans applied.
//
// Threading: a Machine belongs to one thread. Only request_halt() may be called from another.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/access-reports.h"
#include "core/busy-wait.h"
#include "core/chip-reset.h"
#include "core/code-cache.h"
#include "core/core-clock.h"
#include "core/counted-loop.h"
#include "core/cpu-state.h"
#include "core/device-bus.h"
#include "core/diagnostics.h"
#include "core/engine.h"
#include "core/exception-model.h"
#include "core/execution-observer.h"
#include "core/fast-forward.h"
#include "core/image.h"
#include "core/instruction-timing.h"
#include "core/memory.h"
#include "core/pass-proof.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "core/stop.h"
#include "core/system-control-space.h"
#include "core/usage-check.h"
#include "core/watchpoint.h"

namespace velmo::sim {

struct MachineOptions {
  bool fast_forward = true;
  // A Violation report ends the run, and a report made to end it (an access to a block of
  // the chip that has no model).
  bool strict = false;
};

// Later than any run asks for, and still far from overflowing cycle arithmetic.
inline constexpr Ticks kForever = Ticks{1} << 60;

struct RunRequest {
  Ticks until = kForever;  // stop at the first instruction boundary at or after this time
  bool stop_on_idle = true;
  Ticks check_every = 0;        // 0: no checks
  std::function<bool()> check;  // called every check_every ticks; true stops the run (Check)
  // Stop once this many instructions have completed in this run.
  std::optional<std::uint64_t> instructions;
  std::vector<std::uint32_t> breakpoints;  // code addresses (bit 0 ignored)
  std::vector<Watchpoint> watchpoints;
};

// An exception taken or returned from, for the trace.
struct ExceptionEvent {
  Ticks time;
  std::uint32_t number;  // exception number (15: SysTick)
  bool entry;            // taken; false: returned from
};

// Everything that carries over from one run of the engine to the next: time, the instruction
// count, where the core is, the exceptions it is in, fast-forward's detectors. One reset.
struct RunState : FastForwardState {
  std::uint64_t cycles = 0;        // core cycles at the current instruction boundary
  std::uint64_t instructions = 0;  // instructions completed since reset
  std::uint64_t skipped = 0;       // cycles that fast-forward skipped instead of running
  CoreClock clock;                 // cycles to time
  unsigned flash_wait = 0;         // wait states of a flash access the prefetch cannot hide
  // The destination of a single load that the current instruction follows in sequence (for the
  // load pipelining rule), or InstructionTiming::kNoRegister.
  std::uint8_t load_before = InstructionTiming::kNoRegister;
  bool under_way = false;  // the last hooked instruction may not have run yet
  // The engine stopped before the instruction at replay_pc ran, at replay_cycle: when it comes
  // to it again at the same cycle, the loop detectors have seen it already.
  static constexpr std::uint64_t kNoReplay = ~std::uint64_t{0};
  std::uint64_t replay_cycle = kNoReplay;
  std::uint32_t replay_pc = 0;
  std::uint32_t pc = 0;
  std::uint32_t last_pc = 0;
  std::uint32_t before_last_pc = 0;
  std::vector<std::uint32_t> active;  // exceptions being handled, innermost last
  // Sleep (machine-sleep.cpp): asleep after WFI or WFE until a wake-up, the event register that
  // WFE waits for, and the core clock's cycles spent asleep since reset.
  enum class Sleep : std::uint8_t { Awake, AfterWfi, AfterWfe };
  Sleep sleep = Sleep::Awake;
  bool event = false;
  std::uint64_t slept = 0;
  std::size_t reports_checked = 0;
  std::optional<std::string> reset_fault;
  bool chip_reset_pending = false;  // the board asked for a chip reset (core/chip-reset.h)
};

class Machine final : private EngineClient,
                      private InterruptLines,
                      private ChipResetLine,
                      private FastForwardCore {
 public:
  static constexpr std::uint64_t kExceptionEntryCycles = ExceptionModel::kEntryCycles;
  static constexpr std::uint64_t kExceptionReturnCycles = ExceptionModel::kReturnCycles;
  static constexpr std::uint64_t kTailChainCycles = ExceptionModel::kTailChainCycles;

  // The core's whole state: registers, memories, the system control space and the run state.
  struct State {
    std::array<std::uint32_t, kCoreRegCount> registers{};
    std::vector<std::uint8_t> sram;
    std::shared_ptr<const std::vector<std::uint8_t>> flash;  // shared while it does not change
    std::uint64_t flash_version = 0;
    SystemControlSpace scs;
    RunState run;
    std::size_t exception_log = 0;  // its length
  };

  Machine(DeviceBus& bus, Scheduler& scheduler, Diagnostics& diagnostics, MachineOptions options);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Chip reset with `flash` (the image's bytes, or the flash as it stands when empty) and SRAM
  // holding `sram` (zeros when empty). The boot ROM refuses an image whose vector words 0 to 7
  // do not sum to 0: the message says why, and the core does not start. Otherwise SP comes from
  // word 0 and PC from word 1.
  std::optional<std::string> reset(const Image& image, std::span<const std::uint8_t> sram = {});
  std::optional<std::string> reset_with_flash(std::span<const std::uint8_t> sram = {});
  Stop run(const RunRequest& request);
  // Thread-safe: the run under way stops at the next instruction boundary with Halted.
  void request_halt() { halt_.store(true, std::memory_order_relaxed); }

  Ticks now() const { return time_at(s_.cycles); }
  std::uint64_t cycles() const { return s_.cycles; }
  std::uint64_t instructions() const { return s_.instructions; }
  // Cycles that fast-forward skipped instead of running.
  std::uint64_t skipped_cycles() const { return s_.skipped; }
  // Cycles of the core clock that passed while the core slept (in cycles(), no instruction ran).
  std::uint64_t slept_cycles() const { return s_.slept; }
  bool asleep() const { return s_.sleep != RunState::Sleep::Awake; }
  // What the engine told the run loop since reset: instructions, and accesses that went to a
  // callback (device registers, the system control space, SRAM while no code runs from it).
  struct EngineTraffic {
    std::uint64_t instructions = 0;
    std::uint64_t accesses = 0;
  };
  const EngineTraffic& engine_traffic() const { return traffic_; }
  CpuRegisters registers() const;
  std::uint32_t read_register(CoreReg reg) const;
  void write_register(CoreReg reg, std::uint32_t value);
  bool in_handler() const { return !s_.active.empty(); }
  const RunState& run_state() const { return s_; }
  // The exceptions taken and returned from since reset.
  // Exception entries and returns since reset, in time order (a log: a snapshot keeps its
  // length, a restore cuts it back). The first kExceptionLogKept only (some 8 minutes of the
  // firmware's 1 ms tick), so that an interrupt storm cannot take the host's memory.
  static constexpr std::size_t kExceptionLogKept = 1'000'000;
  const std::vector<ExceptionEvent>& exception_log() const { return exception_log_; }

  // Flash or SRAM contents; false when the range leaves them.
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
  // SRAM, or flash with `flash_too` (a debugger's or programmer's write); false outside them.
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes,
                    bool flash_too = false);
  // The SCS register at `address` as a debugger sees it (no effect); nullopt outside the SCS.
  std::optional<std::uint32_t> peek_scs(std::uint32_t address) const;
  std::span<const std::uint8_t> sram() const { return memory_.sram(); }
  std::span<const std::uint8_t> flash() const { return memory_.flash(); }
  SystemControlSpace& scs() { return scs_; }
  // Told of every instruction, skipped loop pass and exception from the next run on; nullptr
  // for none (then it costs nothing). The observer outlives its use here.
  void set_observer(ExecutionObserver* observer) { observer_ = observer; }

  State state() const;
  void restore(const State& state);

 private:
  // The instruction hook in the engine's own signature, and its common case (true when done).
  static void instruction_hook(uc_struct* uc, std::uint64_t address, std::uint32_t size,
                               void* user);
  bool retire_in_stride(std::uint32_t address);
  // The board's registers in the engine's callback signatures (`user`: a DeviceRange).
  static std::uint64_t device_read(uc_struct* uc, std::uint64_t offset, unsigned size, void* user);
  static void device_write(uc_struct* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* user);
  // EngineClient.
  void on_instruction(std::uint32_t address) override;
  std::uint64_t on_read(Region region, std::uint32_t address, unsigned size) override;
  void on_write(Region region, std::uint32_t address, unsigned size, std::uint64_t value) override;
  void on_unmapped(int type, std::uint64_t address) override;
  void on_cpu_exception(std::uint32_t number) override;
  void on_ram_write(std::uint32_t address, unsigned size, std::uint64_t value) override;
  void on_ram_read(std::uint32_t address, unsigned size) override;
  // SRAM changed behind the engine's back: code translated from it must go.
  void sram_changed();
  // The core fetched from SRAM: map it as RAM that code can run from.
  void run_from_sram();
  void on_host_error(const char* what) noexcept override;
  // InterruptLines: a block's line, which may start a handler at the next boundary.
  void set_request(unsigned irq, bool asserted) override;
  // ChipResetLine: the board's chip reset, taken by the run loop at the next boundary.
  void request_chip_reset() override;
  void event_resets_changed() override { update_stop_cycle(); }
  // The chip reset asked for: the board's blocks and the core as at a reset, while time, the
  // instruction count and the exception log go on. SRAM stays as it is: the user manual says
  // only that the boot ROM's ISP areas may be lost over a reset, so the model assumes a warm
  // reset keeps the rest, and the boot ROM, which is not run, overwrites nothing. A stop when
  // the vector table no longer starts the core.
  std::optional<Stop> take_chip_reset();
  // SP and PC from the flash's vector table, as the boot ROM starts an image; why not, when
  // its checksum refuses it.
  std::optional<std::string> start_from_vectors();

  // Memory routing (machine-bus.cpp).
  std::uint64_t bus_read(std::uint32_t address, unsigned size);
  void bus_write(std::uint32_t address, unsigned size, std::uint32_t value);
  std::uint64_t scs_read(std::uint32_t offset, unsigned size);
  void scs_write(std::uint32_t offset, unsigned size, std::uint32_t value);
  std::uint64_t ppb_read(std::uint32_t address);
  void ppb_write(std::uint32_t address);
  void watch(std::uint32_t address, unsigned size, Access access) {
    if (run_stops_) [[unlikely]]
      check_watchpoints(address, size, access);
  }
  void check_watchpoints(std::uint32_t address, unsigned size, Access access);

  // Time.
  Ticks time_at(std::uint64_t cycle) const { return s_.clock.time_at(cycle); }
  std::uint64_t cycle_at(Ticks t) const { return s_.clock.cycle_at(t, s_.cycles); }
  // Advances the models to the current instruction's time; true when events ran.
  bool sync_time() {
    const Ticks now = time_at(s_.cycles);
    const bool due = scheduler_.due_by(now);
    scheduler_.advance_to(now);
    diagnostics_.set_context(now, s_.last_pc);
    return due;
  }
  // After an access: a clock change, and the strict check. Only a write to the board's clock
  // or flash setup changes the core clock or the flash's wait states (no event does), which
  // the board tells (DeviceBus::clock_setup_written()).
  void after_access(bool clock_may_change);
  void update_clock();
  void check_strict();
  void update_stop_cycle();
  const InstructionTiming& timing_at(std::uint32_t address) {
    if (timing_.covers(address)) [[likely]]
      return timing_.at(address);
    return timing_outside_flash(address);
  }
  const InstructionTiming& timing_outside_flash(std::uint32_t address);
  // The run's breakpoints, watchpoints and instruction limit, looked at before an instruction,
  // and an exception due since the masks changed. True when the instruction is one the engine
  // stopped before (see RunState::replay_pc).
  bool check_run_stops(std::uint32_t address);
  // The instruction that completed wrote the masks (CPS, MSR).
  void masks_written();
  // Control went back to `address`: idle, or what fast-forward plans for its loop.
  void on_backward(std::uint32_t address);
  void apply(const FastForwardPlan& plan, std::uint32_t head);
  // FastForwardCore. The detectors' registers by their index, as the engine names them.
  static constexpr CoreReg kLoopRegs[BusyWaitDetector::kRegisters] = {
      CoreReg::R0,  CoreReg::R1, CoreReg::R2, CoreReg::R3,   CoreReg::R4,     CoreReg::R5,
      CoreReg::R6,  CoreReg::R7, CoreReg::R8, CoreReg::R9,   CoreReg::R10,    CoreReg::R11,
      CoreReg::R12, CoreReg::Sp, CoreReg::Lr, CoreReg::Xpsr, CoreReg::Primask};
  BusyWaitDetector::Registers loop_registers() const override;
  BusyWaitDetector::Registers loop_registers(std::uint32_t mask) const override;
  bool interrupt_coming() const override;
  bool lines_enabled() const override;
  std::optional<Ticks> next_event() const override;
  // An exception is pending that the core can take now.
  bool exception_due() const;
  void count_skipped(std::uint32_t from, std::uint32_t next);
  void add_exception_cycles(std::uint64_t cycles);
  // Adds the cost of the instruction at s_.last_pc, which handed on to `next`.
  void complete_instruction(std::uint32_t next);
  // kInStride: the hook's common case, where `next` is in flash and control left `at` in
  // sequence or by a branch.
  template <bool kInStride>
  void add_cost(const InstructionTiming& t, std::uint32_t at, std::uint32_t next, bool in_sequence);
  void check_usage(std::uint32_t address);
  // Stops the engine for the run to end with `why` (the first reason asked for holds).
  void stop_engine(StopCause why);
  // Stops the engine for the run loop to go round again: the stop cycle was reached.
  void stop_engine_at_deadline();
  // The run's instruction limit has been reached.
  bool steps_done() const {
    return stop_instructions_ != 0 && s_.instructions >= stop_instructions_;
  }
  // The observer's events: each hands on the cycles since the one before.
  std::uint64_t observed_cycles();
  void observe_passes(std::uint64_t instructions, std::uint64_t passes);
  void observe_retired(std::uint32_t address, bool passed = true) {
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_retired(address, observed_cycles(), passed);
  }

  // Exceptions and engine stops.
  std::optional<Stop> take_pending_interrupt(bool& taken);
  // The handler branched to EXC_RETURN: unstacked, or tail-chained into a pending exception.
  std::optional<Stop> exception_exit();
  // The instruction under way at the engine's stop completed or is to run again. A WFE that
  // completed turns the engine's `error` for it into none.
  void settle_after_engine(int& error);
  std::optional<Stop> handle_stop(int error);
  // Sleep (machine-sleep.cpp). The instruction that completed at s_.last_pc was WFI or WFE:
  // the core goes to sleep, or a WFE with the event register set clears it and goes on.
  void after_sleep_hint(RunState::Sleep hint);
  RunState::Sleep sleep_hint_at(std::uint32_t address) const;
  // Asleep: the core wakes without an exception, or time runs on to the next moment anything
  // may wake it (nullopt either way), or the run ends because nothing ever will.
  std::optional<Stop> sleep_on(const RunRequest& request);
  // An exception entry or return: it sets the event register and wakes the core.
  void exception_event() {
    s_.event = true;
    s_.sleep = RunState::Sleep::Awake;
  }
  // The exception return that ended in thread mode: with SCR.SLEEPONEXIT the core sleeps.
  void sleep_on_exit();
  Stop take_cpu_exception(bool& go_on);
  // The exception the engine raised at `pc`, entered (or escalated, or locked up); nullopt for
  // one this core does not model.
  std::optional<ExceptionResult> enter_cpu_exception(std::uint32_t pc);
  std::optional<Stop> handle_engine_stop(int error);
  Stop finish(StopCause cause, std::string message);
  Stop locked_up(const ExceptionResult& result);
  // An exception was taken: logged, and its entry cycles counted.
  void entered();
  // What the fetches of an exception's vector and of its handler's first instruction (at s_.pc)
  // wait for the flash. Every fetch that an exception makes goes to the flash: the entry reads
  // the vector table, which the line buffer does not hold, and the refill after it and after a
  // return finds the buffer holding another line (an assumption: the TRM's 12 cycles are for
  // zero-wait-state memory, §5.5).
  std::uint64_t fetch_waits(std::uint32_t number) const;
  unsigned flash_waits_at(std::uint32_t address) const {
    return address < kFlashSize ? s_.flash_wait : 0;
  }

  DeviceBus& bus_;
  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  MachineOptions options_;
  SystemControlSpace scs_;
  Memory memory_;
  // The flash's instructions, decoded once for the timing, the detectors and the usage checks.
  CodeCache timing_;
  // The timing of the instruction under way: in timing_, or in outside_flash_ for code outside
  // flash. Only looked at while an instruction is under way, within one run of the engine (the
  // cache is emptied only between runs).
  const InstructionTiming* current_ = &outside_flash_;
  InstructionTiming outside_flash_;
  RunState s_;
  FastForward fast_forward_{memory_, timing_, s_, options_.fast_forward};
  Engine engine_;
  struct DeviceRange {
    Machine* machine;
    std::uint32_t base;
  };
  std::vector<std::unique_ptr<DeviceRange>> device_ranges_;  // the device callbacks' data
  ExceptionModel exceptions_;
  std::atomic<bool> halt_{false};
  std::vector<ExceptionEvent> exception_log_;
  ExecutionObserver* observer_ = nullptr;
  EngineTraffic traffic_;
  std::uint64_t observed_cycle_ = 0;  // the cycle count at the observer's last event
  mutable std::shared_ptr<const std::vector<std::uint8_t>> flash_copy_;  // shared by snapshots
  mutable std::uint64_t flash_copy_version_ = 0;

  // What the run under way was asked for, and why the engine stopped.
  const RunRequest* request_ = nullptr;
  std::uint64_t stop_cycle_ = 0;
  std::uint64_t stop_instructions_ = 0;  // 0: no instruction limit
  Ticks next_check_ = 0;
  bool first_instruction_ = false;
  bool run_stops_ = false;  // the run has breakpoints, watchpoints or an instruction limit
  // run_stops_, an instruction to be seen again, or masks_checked_.
  bool run_checks_ = false;
  // An instruction wrote PRIMASK, BASEPRI or FAULTMASK: the checks before the next one look
  // for an exception the masks held back.
  bool masks_checked_ = false;
  // The next instruction takes the hook's full path: the first after an engine start, and every
  // one while a check, an observer or a counted-loop recording looks at each. The full path
  // works it out again after each instruction it takes.
  bool full_path_ = true;
  // Why the engine was asked to stop, since it last started: for the run to stop (`cause`), or
  // for the run loop to go round again (at a deadline: nothing else set), to take the exception
  // the engine raised or the usage fault the next instruction makes.
  struct EngineStop {
    bool requested = false;
    std::optional<StopCause> cause;
    bool cpu_exception = false;
    bool usage_fault = false;
  };
  EngineStop pending_stop_;
  std::string pending_message_;
  std::optional<WatchHit> watch_hit_;
  int invalid_type_ = 0;
  std::uint64_t invalid_address_ = 0;
  std::uint32_t cpu_exception_ = 0;
  AccessReports access_reports_{diagnostics_};
  bool sram_code_ = false;             // code has run from SRAM since the reset
  bool sram_mapped_for_code_ = false;  // a fetch from SRAM since the reset mapped it for code
};

}  // namespace velmo::sim
