// The run loop and time: the instruction hook (cycle and instruction counting, the run's
// breakpoints, steps and halts, the detectors told), the clock, and the loop that runs the
// engine between exceptions and stops.

#include <unicorn/unicorn.h>

#include <algorithm>

#include "core/machine.h"
#include "core/text.h"

namespace velmo::sim {
namespace {

using namespace exception_number;

constexpr std::uint32_t kExcReturnMagic = 0xFFFFFFF0;  // PC values that mean EXC_RETURN

}  // namespace

// ---- Time ----

void Machine::after_access(bool clock_may_change) {
  if (clock_may_change) update_clock();
  if (options_.strict) check_strict();
}

void Machine::update_clock() {
  if (s_.clock.set_rate(s_.cycles, bus_.core_cycle_ticks())) update_stop_cycle();
  s_.flash_wait = bus_.flash_wait_states();
}

void Machine::stop_engine(StopCause why) {
  if (pending_stop_.requested) return;
  pending_stop_ = {.requested = true, .cause = why};
  engine_.stop();
}

void Machine::stop_engine_at_deadline() {
  if (pending_stop_.requested) return;
  pending_stop_.requested = true;
  engine_.stop();
}

void Machine::check_strict() {
  const auto& reports = diagnostics_.reports();
  for (; s_.reports_checked < reports.size(); ++s_.reports_checked) {
    const Report& r = reports[s_.reports_checked];
    if ((r.severity == Severity::Violation || r.ends_strict) &&
        pending_stop_.cause != StopCause::Strict) {
      pending_stop_ = {.requested = true, .cause = StopCause::Strict};
      pending_message_ = "strict: " + r.source + ": " + r.message;
      engine_.stop();
    }
  }
  if (diagnostics_.dropped_ending_strict() && pending_stop_.cause != StopCause::Strict) {
    pending_stop_ = {.requested = true, .cause = StopCause::Strict};
    pending_message_ =
        "strict: a violation or an access to a block without a model was "
        "reported after " +
        std::to_string(Diagnostics::kMaxKept) + " different reports were kept";
    engine_.stop();
  }
}

void Machine::update_stop_cycle() {
  if (request_ == nullptr) return;
  std::uint64_t stop = cycle_at(request_->until);
  if (next_check_ != 0) stop = std::min(stop, cycle_at(next_check_));
  SysTick& tick = scs_.systick();
  // Taken at the next boundary. One that the masks hold back is taken after the instruction
  // that lifts them (on_instruction()).
  if (scs_.highest_pending() != 0 && exceptions_.choose() != 0) {
    stop = std::min(stop, s_.cycles + 1);
  }
  if (const auto request = tick.next_request()) stop = std::min(stop, *request);
  // An event may raise an enabled interrupt's line, or reset the chip: the engine stops when
  // it is due.
  if (scs_.nvic().any_enabled() || bus_.event_may_reset()) {
    if (const auto event = scheduler_.next_event_time()) stop = std::min(stop, cycle_at(*event));
  }
  stop_cycle_ = stop;
}

// ---- The instruction hook: counting, breakpoints, steps, halts ----

// Inlined into the instruction hook, which runs it for every instruction. Without branches on
// the instruction's kind: one hook runs for every instruction, so the host cannot predict them.
template <bool kInStride>
[[gnu::always_inline]] inline void Machine::add_cost(const InstructionTiming& t, std::uint32_t at,
                                                     std::uint32_t next, bool in_sequence) {
  // A taken branch refills from the flash line of its target; a literal the line buffer does not
  // hold comes from flash too (core/instruction-timing.h).
  const unsigned other_line = static_cast<unsigned>((next ^ at) >= kFlashLine) &
                              static_cast<unsigned>(kInStride || next < kFlashSize);
  const unsigned waits = (static_cast<unsigned>(kInStride || t.branch) &
                          static_cast<unsigned>(!in_sequence) & other_line) +
                         static_cast<unsigned>(t.literal_waits);
  const unsigned sequence_mask = 0u - static_cast<unsigned>(in_sequence);
  std::uint64_t cost =
      (t.taken ^ ((t.cycles ^ t.taken) & sequence_mask)) + std::uint64_t{waits} * s_.flash_wait;
  // Pipelined behind the load before it.
  const unsigned before = s_.load_before;
  cost -= (static_cast<unsigned>(t.pipelines_after) >> (before & 31u)) & 1u &
          static_cast<unsigned>(cost >= 2);
  s_.load_before = static_cast<std::uint8_t>(
      InstructionTiming::kNoRegister ^ ((t.rt ^ InstructionTiming::kNoRegister) & sequence_mask));
  s_.cycles += cost;
  ++s_.instructions;
}

[[gnu::always_inline]] inline void Machine::complete_instruction(std::uint32_t next) {
  const InstructionTiming& t = *current_;
  const std::uint32_t at = s_.last_pc;
  const bool in_sequence = next == at + t.size;
  add_cost<false>(t, at, next, in_sequence);
  if ((t.usage & usage_class::kMasks) != 0) [[unlikely]]
    masks_written();
  observe_retired(at);
  if ((static_cast<unsigned>(!in_sequence) & static_cast<unsigned>(!t.branch) &
       static_cast<unsigned>(next > at)) != 0) [[unlikely]] {
    count_skipped(at + t.size, next);
  }
}

// Called by the engine straight from translated code, before every instruction.
void Machine::instruction_hook(uc_struct*, std::uint64_t address, std::uint32_t, void* user) {
  auto* machine = static_cast<Machine*>(user);
  ++machine->traffic_.instructions;
  if (!machine->retire_in_stride(static_cast<std::uint32_t>(address))) [[unlikely]] {
    machine->engine_.run_guarded(static_cast<std::uint32_t>(address));  // on_instruction()
  }
}

// The common case, a leaf of the hook: decoded flash code reached in sequence, by a forward
// branch or by a call, which no detector, check or observer looks at. Everything else (false)
// takes the full path before anything is changed.
[[gnu::always_inline]] inline bool Machine::retire_in_stride(std::uint32_t address) {
  const InstructionTiming& t = *current_;
  // A halt asked for from another thread is seen on the full path, which the next backward
  // branch that is not a call takes at the latest.
  if (full_path_ || (address <= s_.last_pc && !t.call) || !timing_.covers(address)) [[unlikely]] {
    return false;
  }
  const InstructionTiming& next = timing_.entry(address);
  const std::uint32_t at = s_.last_pc;
  const bool in_sequence = address == at + t.size;
  if (!next.decoded || (!in_sequence && !t.branch) ||
      (next.usage & scs_.usage_classes_checked()) != 0) [[unlikely]] {
    return false;
  }
  add_cost<true>(t, at, address, in_sequence);
  current_ = &next;
  s_.before_last_pc = at;
  s_.last_pc = address;
  if (s_.cycles >= stop_cycle_) [[unlikely]]
    stop_engine_at_deadline();
  return true;
}

// The instruction hook's full path: completion, the run's checks and the detectors.
void Machine::on_instruction(std::uint32_t address) {
  // A call back to a function below it closes no loop's pass: the detectors are not told.
  bool called = false;
  if (s_.under_way) {  // the previous instruction has completed
    called = current_->call;
    complete_instruction(address);
  }
  s_.under_way = true;
  current_ = &timing_at(address);
  bool replay = false;  // the detectors saw this instruction before the engine last stopped
  if (run_checks_) [[unlikely]] {
    replay = check_run_stops(address);
  } else if (halt_.load(std::memory_order_relaxed)) [[unlikely]] {
    stop_engine(StopCause::Halted);
  }
  if (address <= s_.last_pc && !called && !pending_stop_.requested && !replay) [[unlikely]] {
    on_backward(address);
  }
  if ((current_->usage & scs_.usage_classes_checked() & ~usage_class::kMasks) != 0) [[unlikely]] {
    check_usage(address);
  }
  if (s_.counted.recording() && !pending_stop_.requested && !replay) [[unlikely]] {
    fast_forward_.record(address, engine_.ram_reads_hooked(),
                         [this](unsigned r) { return engine_.read(kLoopRegs[r]); });
  }
  // Kept also when the engine stops here, so that the run loop can tell that this instruction
  // has not run.
  s_.before_last_pc = s_.last_pc;
  s_.last_pc = address;
  // After an instruction that writes the masks, the full path reads them again.
  full_path_ = run_checks_ || observer_ != nullptr || s_.counted.recording() ||
               (current_->usage & usage_class::kMasks) != 0;
  if (s_.cycles >= stop_cycle_) [[unlikely]]
    stop_engine_at_deadline();
}

void Machine::on_backward(std::uint32_t address) {
  // A branch to itself is no idle while a block will reset the chip from it (the watchdog).
  if (address == s_.last_pc && !in_handler() && memory_.is_branch_to_self(address) &&
      request_->stop_on_idle && !bus_.event_may_reset()) {
    stop_engine(StopCause::Idle);
    return;
  }
  const BackwardBranch at{.head = address,
                          .branch = s_.last_pc,
                          .cycle = s_.cycles,
                          .instructions = s_.instructions,
                          .now = time_at(s_.cycles),
                          .ticks_per_cycle = s_.clock.ticks_per_cycle(),
                          .flash_wait = s_.flash_wait,
                          .stop_cycle = stop_cycle_,
                          .instructions_left = stop_instructions_ == 0
                                                   ? std::nullopt
                                                   : std::optional<std::uint64_t>(
                                                         stop_instructions_ > s_.instructions
                                                             ? stop_instructions_ - s_.instructions
                                                             : 0),
                          .in_handler = in_handler(),
                          .watchpoints = !request_->watchpoints.empty()};
  if (const std::optional<FastForwardPlan> plan = fast_forward_.on_backward(at, *this)) {
    apply(*plan, address);
    // Whole passes may have brought the count to a step's end: stop before this instruction.
    if (steps_done()) stop_engine(StopCause::Steps);
  }
}

bool Machine::check_run_stops(std::uint32_t address) {
  bool replay = false;
  if (s_.replay_cycle != RunState::kNoReplay) {
    replay = address == s_.replay_pc && s_.cycles == s_.replay_cycle;
    s_.replay_cycle = RunState::kNoReplay;
    run_checks_ = run_stops_;
  }
  const bool first = first_instruction_;
  first_instruction_ = false;
  if (watch_hit_) {
    stop_engine(StopCause::Watchpoint);
  } else if (steps_done()) {
    stop_engine(StopCause::Steps);
  } else if (!first && std::find(request_->breakpoints.begin(), request_->breakpoints.end(),
                                 address) != request_->breakpoints.end()) {
    stop_engine(StopCause::Breakpoint);
  } else if (halt_.load(std::memory_order_relaxed)) {
    stop_engine(StopCause::Halted);
  }
  if (masks_checked_) [[unlikely]] {
    // An exception that the masks held back is taken right after the CPSIE or MSR that lifts
    // them, before the next instruction: the Cortex-M3 recognises it there without an ISB (ARM
    // AN321, Cortex-M Programming Guide to Memory Barrier Instructions, on enabling
    // interrupts; the ARMv7-M ARM, B5.2, leaves the point to the implementation).
    masks_checked_ = false;
    run_checks_ = run_stops_;
    if (exception_due()) stop_engine_at_deadline();
  }
  return replay;
}

void Machine::masks_written() {
  exceptions_.masks_changed();
  // The checks before the next instruction look for an exception they held back.
  masks_checked_ = true;
  run_checks_ = true;
}

void Machine::check_usage(std::uint32_t address) {
  // SEV sets the event register that WFE waits for (machine-sleep.cpp); set here, before it
  // runs, also when the engine then stops before it: it comes here again, and sets it again.
  if ((current_->usage & usage_class::kEvent) != 0) s_.event = true;
  if (pending_stop_.requested || (current_->usage & ~usage_class::kEvent) == 0) return;
  // Flash code comes decoded; code in SRAM is decoded here each time (it is not cached).
  ThumbInstruction outside;
  const ThumbInstruction* decoded = &outside;
  if (timing_.covers(address)) {
    decoded = &timing_.instruction(address);
  } else {
    std::uint16_t halves[2] = {};
    (void)memory_.read(address, {reinterpret_cast<std::uint8_t*>(halves), sizeof halves});
    outside = decode_thumb(address, halves[0], halves[1]);
  }
  const UsageCheck check{scs_.unalign_trap(), scs_.divide_trap(),
                         [this](int n) { return engine_.read(static_cast<CoreReg>(n)); }};
  if (auto why = usage_fault(*decoded, check)) {
    pending_message_ = *why + " by the instruction at " + hex_upper(address);
    if (!pending_stop_.requested) {
      pending_stop_ = {
          .requested = true, .cause = std::nullopt, .cpu_exception = false, .usage_fault = true};
      engine_.stop();
    }
  }
}

const InstructionTiming& Machine::timing_outside_flash(std::uint32_t address) {
  if (address >= kSramBase) sram_code_ = true;  // (nothing above SRAM executes without faulting)
  // No cache: decoded each time from the memory that holds it.
  const auto half = [this](std::uint32_t a) {
    std::uint16_t h = 0;
    (void)memory_.read(a, {reinterpret_cast<std::uint8_t*>(&h), sizeof h});
    return h;
  };
  outside_flash_ =
      with_address_wait(address, decode_thumb(address, half(address), half(address + 2)), half);
  return outside_flash_;
}

void Machine::count_skipped(std::uint32_t from, std::uint32_t next) {
  // The engine does not show the instructions that an IT block skips: each takes one cycle.
  for (std::uint32_t a = from; a < next && timing_.covers(a);) {
    const InstructionTiming& skipped = timing_.at(a);
    if (skipped.it_condition == 0) break;
    ++s_.cycles;
    ++s_.instructions;
    observe_retired(a, false);
    a += skipped.size;
  }
}

void Machine::observe_passes(std::uint64_t instructions, std::uint64_t passes) {
  if (observer_ == nullptr || passes == 0) [[likely]]
    return;
  observed_cycle_ = s_.cycles;
  observer_->on_passes_skipped(instructions, passes);
}

std::uint64_t Machine::observed_cycles() {
  const std::uint64_t cycles = s_.cycles - observed_cycle_;
  observed_cycle_ = s_.cycles;
  return cycles;
}

// ---- The run loop ----

void Machine::on_host_error(const char* what) noexcept {
  // A fault of the run; its message says that it is the simulator's own.
  pending_stop_ = {.requested = true, .cause = StopCause::Fault};
  try {
    pending_message_ = std::string("the simulator failed inside the engine: ") + what;
  } catch (...) {  // no memory even for the message: the run loop words it
    pending_message_.clear();
  }
}

Stop Machine::finish(StopCause cause, std::string message) {
  scheduler_.advance_to(now());
  diagnostics_.set_context(now(), s_.pc);
  Stop stop{.cause = cause,
            .pc = s_.pc,
            .time = now(),
            .instructions = s_.instructions,
            .watch = std::nullopt,
            .message = std::move(message)};
  if (cause == StopCause::Watchpoint) stop.watch = watch_hit_;
  request_ = nullptr;
  watch_hit_.reset();
  return stop;
}

void Machine::settle_after_engine(int& error) {
  s_.pc = engine_.read(CoreReg::Pc);
  if (s_.pc == s_.last_pc && s_.under_way && !pending_stop_.cpu_exception) {
    // Stopped before the hooked instruction ran.
    s_.under_way = false;
    s_.last_pc = s_.before_last_pc;
    s_.replay_pc = s_.pc;
    s_.replay_cycle = s_.cycles;
    run_checks_ = true;
  }
  if (s_.under_way) {
    complete_instruction(s_.pc);
    // The engine ends its run after a WFI by itself, and after a WFE with an error that names
    // none: the core sleeps from here (machine-sleep.cpp).
    if (const RunState::Sleep hint = sleep_hint_at(s_.last_pc); hint != RunState::Sleep::Awake)
        [[unlikely]] {
      after_sleep_hint(hint);
      if (hint == RunState::Sleep::AfterWfe && error == UC_ERR_INSN_INVALID) error = UC_ERR_OK;
    }
  }
  s_.under_way = false;
}

std::optional<Stop> Machine::handle_stop(int error) {
  // (A Fault pending is the simulator's own failure inside the engine.)
  if (in_handler() && s_.pc >= kExcReturnMagic && pending_stop_.cause != StopCause::Strict &&
      pending_stop_.cause != StopCause::Fault) {
    // The handler branched to EXC_RETURN; the engine stopped at the magic address.
    return exception_exit();
  }
  if (pending_stop_.cpu_exception) {
    bool go_on = true;
    Stop stop = take_cpu_exception(go_on);
    if (!go_on) return stop;
    return std::nullopt;
  }
  if (pending_stop_.usage_fault) {
    const ExceptionResult result = exceptions_.take_fault(kUsageFault, pending_message_, s_.pc);
    if (result.locked_up()) return locked_up(result);
    entered();
    s_.detector.disturb(s_.cycles);
    s_.counted.disturb();
    return std::nullopt;
  }
  if (const std::optional<StopCause> cause = pending_stop_.cause) {
    switch (*cause) {
      case StopCause::Stuck:
      case StopCause::Strict:
        return finish(*cause, pending_message_);
      case StopCause::Fault:
        return finish(*cause, pending_message_.empty()
                                  ? "the simulator ran out of memory inside the engine"
                                  : pending_message_);
      case StopCause::Halted:
        halt_.store(false, std::memory_order_relaxed);
        return finish(*cause, "");
      default:  // idle, a breakpoint, a watchpoint, the steps
        return finish(*cause, "");
    }
  }
  if (auto outcome = handle_engine_stop(error)) return outcome;
  if (watch_hit_) return finish(StopCause::Watchpoint, "");
  if (steps_done()) {
    return finish(StopCause::Steps, "");
  }
  return std::nullopt;
}

Stop Machine::run(const RunRequest& request) {
  request_ = &request;
  watch_hit_.reset();
  // The last run's end brought the models to its time, and a debugger may have written memory
  // or registers since: a loop's earlier passes no longer tell that nothing can change.
  s_.detector.disturb(s_.cycles);
  if (s_.reset_fault) return finish(StopCause::Lockup, *s_.reset_fault);
  // A debugger may have written the clock setup since the last run.
  if (bus_.clock_setup_written()) update_clock();
  // SRAM's loads cost a call each only while a watchpoint wants them, and always while SRAM
  // holds code: the counted-loop detector is told its loads then (from flash code it works them
  // out itself).
  const bool watches_sram_loads = std::any_of(
      request.watchpoints.begin(), request.watchpoints.end(),
      [](const Watchpoint& w) { return w.watches(kSramBase, kSramSize, Access::Read); });
  engine_.hook_ram_reads(sram_mapped_for_code_ || watches_sram_loads);
  // Checks fall on whole multiples of check_every since the reset, wherever a run begins, so
  // that a run cut into slices looks at the same moments as one that is not.
  next_check_ = request.check_every ? (now() / request.check_every + 1) * request.check_every : 0;
  stop_instructions_ = request.instructions ? s_.instructions + *request.instructions : 0;
  run_stops_ =
      !request.breakpoints.empty() || !request.watchpoints.empty() || stop_instructions_ != 0;
  // (The run loop looks at the pending exceptions before it starts the engine.)
  masks_checked_ = false;
  run_checks_ = run_stops_ || s_.replay_cycle != RunState::kNoReplay;
  if (request.instructions && *request.instructions == 0) return finish(StopCause::Steps, "");
  first_instruction_ = true;
  observed_cycle_ = s_.cycles;
  for (;;) {
    if (s_.chip_reset_pending) [[unlikely]] {
      if (auto outcome = take_chip_reset()) return *outcome;
    }
    if (halt_.exchange(false, std::memory_order_relaxed)) return finish(StopCause::Halted, "");
    bool taken = false;
    if (auto outcome = take_pending_interrupt(taken)) return *outcome;
    if (taken) continue;
    if (now() >= request.until) return finish(StopCause::Time, "");
    if (next_check_ != 0 && now() >= next_check_) {
      next_check_ = (now() / request.check_every + 1) * request.check_every;
      scheduler_.advance_to(now());  // the check sees the board as it stands at its time
      if (request.check && request.check()) return finish(StopCause::Check, "");
    }
    if (s_.chip_reset_pending) [[unlikely]]
      continue;  // an event the check ran asked for it
    if (asleep()) [[unlikely]] {
      if (auto outcome = sleep_on(request)) return *outcome;
      continue;
    }
    update_stop_cycle();
    pending_stop_ = {};
    invalid_type_ = 0;
    full_path_ = true;
    int error = engine_.run_from(s_.pc);
    settle_after_engine(error);
    if (auto outcome = handle_stop(error)) return *outcome;
  }
}

}  // namespace velmo::sim
