// The run loop and time: reset, the instruction hook (cycle and instruction counting, idle,
// busy waits, breakpoints, steps, halts), exception delivery between runs of the engine, and
// snapshots of the core's state.

#include "core/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "core/pass-proof.h"
#include "core/text.h"

namespace velmo::sim {
namespace {

using namespace exception_number;

constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kExcReturnMagic = 0xFFFFFFF0;  // PC values that mean EXC_RETURN
// Cycles between looks at a pending exception that PRIMASK, BASEPRI or FAULTMASK hold back: the
// instructions that change them do not stop the engine.
constexpr std::uint64_t kMaskPoll = 64;
// The flash is read a 128-bit line at a time into a buffer with a prefetch of the next line (an
// assumption: the user manual gives only the access time). Code that runs in sequence never
// waits, since a line holds at most eight instructions and its successor is fetched while they
// run; a taken branch to another line waits for the access, and so does a literal load.
constexpr std::uint32_t kFlashLine = 16;

// The core's private peripheral bus outside the system control space.
constexpr std::uint32_t kPpbBase = 0xE0000000;
constexpr std::uint32_t kPpbSize = 0x00100000;

constexpr CoreReg kDetectorRegs[BusyWaitDetector::kRegisters] = {
    CoreReg::R0,  CoreReg::R1, CoreReg::R2, CoreReg::R3,   CoreReg::R4,     CoreReg::R5,
    CoreReg::R6,  CoreReg::R7, CoreReg::R8, CoreReg::R9,   CoreReg::R10,    CoreReg::R11,
    CoreReg::R12, CoreReg::Sp, CoreReg::Lr, CoreReg::Xpsr, CoreReg::Primask};

// The registers a snapshot keeps, in the order a restore writes them back: CONTROL and the two
// stack pointers before the rest, since CONTROL selects which one SP names.
constexpr CoreReg kStateRegs[] = {
    CoreReg::Control, CoreReg::Msp,      CoreReg::Psp,  CoreReg::R0,   CoreReg::R1,
    CoreReg::R2,      CoreReg::R3,       CoreReg::R4,   CoreReg::R5,   CoreReg::R6,
    CoreReg::R7,      CoreReg::R8,       CoreReg::R9,   CoreReg::R10,  CoreReg::R11,
    CoreReg::R12,     CoreReg::Lr,       CoreReg::Xpsr, CoreReg::Ipsr, CoreReg::Primask,
    CoreReg::Basepri, CoreReg::Faultmask};

}  // namespace

// ---- Construction ----

Machine::Machine(DeviceBus& bus, Scheduler& scheduler, Diagnostics& diagnostics,
                 MachineOptions options)
    : bus_(bus),
      scheduler_(scheduler),
      diagnostics_(diagnostics),
      options_(options),
      scs_(diagnostics),
      timing_(memory_.flash()),
      engine_(*this),
      // NOLINTNEXTLINE(bugprone-throw-keyword-missing): a member, not an object to throw
      exceptions_(engine_, memory_, scs_, s_.active) {
  engine_.map_code(kFlashBase, memory_.flash());
  // SRAM is mapped for data while no code runs from it: its loads take the engine's fast path,
  // and every store is told first, which the busy-wait and counted-loop detectors and the
  // watchpoints need. The first fetch from SRAM maps it for code (see run_from_sram()), until
  // the next reset.
  engine_.map_ram(kSramBase, memory_.sram(), Engine::RamUse::Data);
  for (const DeviceBus::Range& r : bus_.ranges()) {
    device_ranges_.push_back(std::make_unique<DeviceRange>(DeviceRange{this, r.base}));
    engine_.map_callbacks(r.base, r.size, &Machine::device_read, &Machine::device_write,
                          device_ranges_.back().get());
  }
  const std::uint32_t scs_end = SystemControlSpace::kBase + SystemControlSpace::kSize;
  engine_.map_callbacks(SystemControlSpace::kBase, SystemControlSpace::kSize, Region::Scs);
  engine_.map_callbacks(kPpbBase, SystemControlSpace::kBase - kPpbBase, Region::Ppb);
  engine_.map_callbacks(scs_end, kPpbBase + kPpbSize - scs_end, Region::Ppb);
  engine_.hook_instructions(&Machine::instruction_hook, this);
  bus_.connect_interrupts(*this);
}

Machine::~Machine() = default;

// ---- Registers ----

std::uint32_t Machine::read_register(CoreReg reg) const {
  return reg == CoreReg::Pc ? s_.pc : engine_.read(reg);
}

void Machine::write_register(CoreReg reg, std::uint32_t value) {
  if (reg == CoreReg::Pc) {
    s_.pc = value & ~1u;
  } else {
    engine_.write(reg, value);
  }
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
}

BusyWaitDetector::Registers Machine::detector_registers() const {
  BusyWaitDetector::Registers values{};
  engine_.read(kDetectorRegs, values);  // one batch, without the masked copy's loops
  return values;
}

BusyWaitDetector::Registers Machine::detector_registers(std::uint32_t mask) const {
  std::array<CoreReg, BusyWaitDetector::kRegisters> regs{};
  std::array<std::uint32_t, BusyWaitDetector::kRegisters> read{};
  std::size_t n = 0;
  for (std::size_t r = 0; r < BusyWaitDetector::kRegisters; ++r) {
    if ((mask >> r) & 1u) regs[n++] = kDetectorRegs[r];
  }
  engine_.read(std::span(regs.data(), n), std::span(read.data(), n));
  BusyWaitDetector::Registers values{};
  n = 0;
  for (std::size_t r = 0; r < BusyWaitDetector::kRegisters; ++r) {
    if ((mask >> r) & 1u) values[r] = read[n++];
  }
  return values;
}

const KnownWait* Machine::known_wait(std::uint32_t head) const {
  const KnownWait& k = s_.known_waits[(head >> 1) % s_.known_waits.size()];
  if (k.pass.cycles == 0 || k.head != head || k.branch != s_.last_pc ||
      k.flash_wait != s_.flash_wait) {
    return nullptr;
  }
  return &k;
}

void Machine::remember_wait(std::uint32_t head, const BusyWaitDetector::Pass& pass) {
  if (head >= kSramBase) return;  // only code that stays put
  s_.known_waits[(head >> 1) % s_.known_waits.size()] = {head, s_.last_pc, s_.flash_wait, pass};
}

bool Machine::pass_proven(std::uint32_t head, std::uint64_t instructions) {
  if (head >= kSramBase) {
    return pass_repeats_itself(memory_.sram(), kSramBase, head, s_.last_pc, instructions);
  }
  return proofs_.repeats_itself(timing_, head, s_.last_pc, instructions);
}

CpuRegisters Machine::registers() const {
  constexpr CoreReg kRegs[] = {
      CoreReg::R0,   CoreReg::R1,      CoreReg::R2,      CoreReg::R3,        CoreReg::R4,
      CoreReg::R5,   CoreReg::R6,      CoreReg::R7,      CoreReg::R8,        CoreReg::R9,
      CoreReg::R10,  CoreReg::R11,     CoreReg::R12,     CoreReg::Sp,        CoreReg::Lr,
      CoreReg::Xpsr, CoreReg::Primask, CoreReg::Basepri, CoreReg::Faultmask, CoreReg::Control,
      CoreReg::Msp,  CoreReg::Psp};
  std::array<std::uint32_t, std::size(kRegs)> v{};
  engine_.read(kRegs, v);
  CpuRegisters regs;
  std::copy_n(v.begin(), 13, regs.r.begin());
  regs.sp = v[13];
  regs.lr = v[14];
  regs.xpsr = v[15];
  regs.primask = v[16];
  regs.basepri = v[17];
  regs.faultmask = v[18];
  regs.control = v[19];
  regs.msp = v[20];
  regs.psp = v[21];
  regs.pc = s_.pc;
  return regs;
}

// ---- Reset ----

std::optional<std::string> Machine::reset(const Image& image, std::span<const std::uint8_t> sram) {
  if (!std::equal(memory_.flash().begin(), memory_.flash().end(), image.flash().begin(),
                  image.flash().end())) {
    std::copy(image.flash().begin(), image.flash().end(), memory_.flash().begin());
    memory_.flash_changed();
    engine_.discard_translations(kFlashBase, kFlashBase + kFlashSize);
    timing_.clear();
    proofs_.clear();
    s_.known_waits = {};
  }
  return reset_with_flash(sram);
}

std::optional<std::string> Machine::reset_with_flash(std::span<const std::uint8_t> sram) {
  std::span<std::uint8_t> ram = memory_.sram();
  std::fill(ram.begin(), ram.end(), 0);
  std::copy_n(sram.begin(), std::min(sram.size(), ram.size()), ram.begin());
  sram_changed();
  sram_code_ = false;
  if (sram_mapped_for_code_) {
    engine_.unmap(kSramBase, kSramSize);
    engine_.map_ram(kSramBase, memory_.sram(), Engine::RamUse::Data);
    sram_mapped_for_code_ = false;
  }

  scs_.reset();
  s_ = RunState{};
  traffic_ = {};
  exception_log_.clear();
  s_.ticks_per_cycle = std::max<Ticks>(1, bus_.core_cycle_ticks());
  s_.flash_wait = bus_.flash_wait_states();
  halt_.store(false, std::memory_order_relaxed);

  std::uint32_t vectors[8];
  (void)memory_.read_words(kFlashBase, vectors);
  std::uint32_t sum = 0;
  for (std::uint32_t word : vectors) sum += word;
  if (sum != 0) {
    const std::uint32_t fixed = vectors[7] - sum;
    return "boot ROM: vector words 0 to 7 sum to " + hex_upper(sum) +
           ", not 0, so the image is not started (word 7 would have to be " + hex_upper(fixed) +
           ")";
  }
  for (int r = 0; r <= 12; ++r) engine_.write(static_cast<CoreReg>(r), 0);
  engine_.write(CoreReg::Primask, 0);
  engine_.write(CoreReg::Basepri, 0);
  engine_.write(CoreReg::Faultmask, 0);
  engine_.write(CoreReg::Control, 0);
  engine_.write(CoreReg::Xpsr, kXpsrThumb);
  engine_.write(CoreReg::Ipsr, 0);
  engine_.write(CoreReg::Sp, vectors[0] & ~3u);
  engine_.write(CoreReg::Lr, 0xFFFFFFFF);
  const std::uint32_t reset_vector = vectors[1];
  s_.pc = reset_vector & ~1u;
  if ((reset_vector & 1u) == 0) {
    s_.reset_fault = "the reset vector " + hex_upper(reset_vector) +
                     " has bit 0 clear: the core cannot run ARM code and locks up";
  }
  return std::nullopt;
}

// ---- Snapshots ----

Machine::State Machine::state() const {
  State st{.registers = {},
           .sram = std::vector<std::uint8_t>(memory_.sram().begin(), memory_.sram().end()),
           .flash = nullptr,
           .flash_version = memory_.flash_version(),
           .scs = scs_,
           .run = s_,
           .exception_log = exception_log_.size()};
  for (CoreReg reg : kStateRegs) st.registers[static_cast<std::size_t>(reg)] = engine_.read(reg);
  // Flash changes only when it is programmed: snapshots share one copy until then.
  if (!flash_copy_ || flash_copy_version_ != memory_.flash_version()) {
    flash_copy_ = std::make_shared<const std::vector<std::uint8_t>>(memory_.flash().begin(),
                                                                    memory_.flash().end());
    flash_copy_version_ = memory_.flash_version();
  }
  st.flash = flash_copy_;
  return st;
}

void Machine::restore(const State& st) {
  std::span<std::uint8_t> ram = memory_.sram();
  std::copy(st.sram.begin(), st.sram.end(), ram.begin());
  sram_changed();
  const bool flash_same = st.flash == flash_copy_ && flash_copy_version_ == memory_.flash_version();
  if (st.flash && !flash_same &&
      !std::equal(st.flash->begin(), st.flash->end(), memory_.flash().begin())) {
    std::copy(st.flash->begin(), st.flash->end(), memory_.flash().begin());
    memory_.flash_changed();
    engine_.discard_translations(kFlashBase, kFlashBase + kFlashSize);
    timing_.clear();
    proofs_.clear();
    s_.known_waits = {};
  }
  scs_ = st.scs;
  s_ = st.run;
  if (st.exception_log < exception_log_.size()) exception_log_.resize(st.exception_log);
  for (CoreReg reg : kStateRegs) engine_.write(reg, st.registers[static_cast<std::size_t>(reg)]);
}

// ---- Time ----

std::uint64_t Machine::cycle_at(Ticks t) const {
  const Ticks now = time_at(s_.cycles);
  if (t <= now) return s_.cycles;
  return s_.cycles + (t - now + s_.ticks_per_cycle - 1) / s_.ticks_per_cycle;
}

void Machine::after_access(bool clock_may_change) {
  if (clock_may_change) update_clock();
  if (options_.strict) check_strict();
}

void Machine::update_clock() {
  if (const Ticks t = bus_.core_cycle_ticks(); t != s_.ticks_per_cycle) {
    // The clock changed: later cycles last `t` ticks.
    s_.base_ticks = time_at(s_.cycles);
    s_.base_cycle = s_.cycles;
    s_.ticks_per_cycle = t == 0 ? 1 : t;
    update_stop_cycle();
  }
  s_.flash_wait = bus_.flash_wait_states();
}

void Machine::stop_engine(Pending why) {
  if (pending_stop_ != Pending::None) return;
  pending_stop_ = why;
  engine_.stop();
}

void Machine::check_strict() {
  const auto& reports = diagnostics_.reports();
  for (; s_.reports_checked < reports.size(); ++s_.reports_checked) {
    const Report& r = reports[s_.reports_checked];
    if (r.severity == Severity::Violation && pending_stop_ != Pending::Strict) {
      pending_stop_ = Pending::Strict;
      pending_message_ = "strict: " + r.source + ": " + r.message;
      engine_.stop();
    }
  }
  if (diagnostics_.dropped_violation() && pending_stop_ != Pending::Strict) {
    pending_stop_ = Pending::Strict;
    pending_message_ = "strict: a violation was reported after " +
                       std::to_string(Diagnostics::kMaxKept) + " different reports were kept";
    engine_.stop();
  }
}

void Machine::update_stop_cycle() {
  if (request_ == nullptr) return;
  std::uint64_t stop = cycle_at(request_->until);
  if (next_check_ != 0) stop = std::min(stop, cycle_at(next_check_));
  SysTick& tick = scs_.systick();
  if (scs_.highest_pending() != 0) {
    // Taken at the next boundary; a masked one is looked at again every kMaskPoll cycles.
    const ExceptionModel::Choice choice = exceptions_.choose();
    if (choice.number != 0) stop = std::min(stop, s_.cycles + 1);
    if (choice.masked) stop = std::min(stop, std::max(s_.cycles + 1, s_.mask_poll_cycle));
  }
  if (const auto request = tick.next_request()) stop = std::min(stop, *request);
  // An event may raise an enabled interrupt's line: the engine stops when it is due.
  if (scs_.nvic().any_enabled()) {
    if (const auto event = scheduler_.next_event_time()) stop = std::min(stop, cycle_at(*event));
  }
  stop_cycle_ = stop;
}

// ---- The instruction hook: counting, idle, busy waits, breakpoints, steps, halts ----

// Inlined into the instruction hook, which runs it for every instruction. Without branches on
// the instruction's kind: one hook runs for every instruction, so the host cannot predict them.
template <bool kInStride>
[[gnu::always_inline]] inline void Machine::add_cost(const InstructionTiming& t, std::uint32_t at,
                                                     std::uint32_t next, bool in_sequence) {
  static_assert((kFlashLine & (kFlashLine - 1)) == 0);
  // A taken branch refills from the flash line of its target; a literal comes from flash too.
  const unsigned other_line = static_cast<unsigned>((next ^ at) >= kFlashLine) &
                              static_cast<unsigned>(kInStride || next < kFlashSize);
  const unsigned waits = (static_cast<unsigned>(kInStride || t.branch) &
                          static_cast<unsigned>(!in_sequence) & other_line) +
                         static_cast<unsigned>(t.literal);
  const unsigned sequence_mask = 0u - static_cast<unsigned>(in_sequence);
  std::uint64_t cost =
      (t.taken ^ ((t.cycles ^ t.taken) & sequence_mask)) + std::uint64_t{waits} * s_.flash_wait;
  // Pipelined behind the load before it.
  const unsigned before = s_.load_before;
  cost -= (static_cast<unsigned>(t.pipelines_after) >> (before & 31u)) & 1u &
          static_cast<unsigned>(cost >= 2);
  const unsigned load_mask = 0u - static_cast<unsigned>(in_sequence);
  s_.load_before = static_cast<std::uint8_t>(InstructionTiming::kNoRegister ^
                                             ((t.rt ^ InstructionTiming::kNoRegister) & load_mask));
  s_.cycles += cost;
  ++s_.instructions;
}

[[gnu::always_inline]] inline void Machine::complete_instruction(std::uint32_t next) {
  const InstructionTiming& t = *current_;
  const std::uint32_t at = s_.last_pc;
  const bool in_sequence = next == at + t.size;
  add_cost<false>(t, at, next, in_sequence);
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
    stop_engine(Pending::Deadline);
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
    stop_engine(Pending::Halted);
  }
  if (address <= s_.last_pc && !called && pending_stop_ == Pending::None && !replay) [[unlikely]] {
    on_backward(address);
  }
  if (current_->usage != 0 && (current_->usage & scs_.usage_classes_checked()) != 0 &&
      pending_stop_ == Pending::None) [[unlikely]] {
    check_usage(address);
  }
  if (s_.counted.recording() && pending_stop_ == Pending::None && !replay) [[unlikely]] {
    record_counted(address);
  }
  // Kept also when the engine stops here, so that the run loop can tell that this instruction
  // has not run.
  s_.before_last_pc = s_.last_pc;
  s_.last_pc = address;
  full_path_ = run_checks_ || observer_ != nullptr || s_.counted.recording();
  if (s_.cycles >= stop_cycle_) [[unlikely]]
    stop_engine(Pending::Deadline);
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
    stop_engine(Pending::Watchpoint);
  } else if (steps_done()) {
    stop_engine(Pending::Steps);
  } else if (!first && std::find(request_->breakpoints.begin(), request_->breakpoints.end(),
                                 address) != request_->breakpoints.end()) {
    stop_engine(Pending::Breakpoint);
  } else if (halt_.load(std::memory_order_relaxed)) {
    stop_engine(Pending::Halted);
  }
  return replay;
}

void Machine::on_backward(std::uint32_t address) {
  if (address == s_.last_pc && !in_handler() && memory_.is_branch_to_self(address) &&
      request_->stop_on_idle) {
    stop_engine(Pending::Idle);
  } else if (const KnownWait* known = known_wait(address);
             known != nullptr && s_.cycles >= known->pass.cycles &&
             s_.detector.undisturbed_since(s_.cycles - known->pass.cycles)) {
    // A wait proved and measured before, whose last pass (the same code, so the same cycles)
    // had no effect: its next passes repeat it, as the detector would find after one more.
    s_.detector.adopt(address, s_.cycles, s_.instructions, known->pass);
    fast_forward(address, known->pass);
    if (steps_done()) {
      stop_engine(Pending::Steps);
    }
  } else if (const BusyWaitDetector::Pass pass = s_.detector.on_backward(
                 address, s_.cycles, s_.instructions,
                 [this, address](std::uint64_t n) { return pass_proven(address, n); },
                 [this] { return detector_registers(); });
             pass.cycles != 0) {
    if (s_.detector.confirmed_by_proof()) remember_wait(address, pass);
    fast_forward(address, pass);
    // Whole passes may have brought the count to a step's end: stop before this instruction.
    if (steps_done()) {
      stop_engine(Pending::Steps);
    }
  } else if (options_.fast_forward && request_->watchpoints.empty() &&
             address != s_.detector.proven_head()) {
    if (const auto plan = s_.counted.on_backward(
            address, s_.cycles, s_.instructions,
            [this](std::uint32_t mask) { return detector_registers(mask); })) {
      skip_counted(*plan);
      if (steps_done()) {
        stop_engine(Pending::Steps);
      }
    }
  }
}

void Machine::run_from_sram() {
  engine_.unmap(kSramBase, kSramSize);
  engine_.map_ram(kSramBase, memory_.sram(), Engine::RamUse::Code);
  sram_mapped_for_code_ = true;
  // Loads are told too: watchpoints and the counted-loop detector need every one.
  engine_.hook_ram_reads(true);
}

void Machine::check_usage(std::uint32_t address) {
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
    stop_engine(Pending::UsageFault);
  }
}

void Machine::record_counted(std::uint32_t address) {
  if (address + 4 > kFlashSize) {
    s_.counted.disturb();
    return;
  }
  const ThumbInstruction& decoded = timing_.instruction(address);
  const auto read = [this](unsigned r) { return engine_.read(kDetectorRegs[r]); };
  s_.counted.on_instruction(address, decoded, read);
  // While SRAM is mapped for data its loads reach no hook: the one this instruction makes is
  // worked out from its registers. An unaligned one (which the engine would make as two) ends
  // the look.
  if (decoded.step.kind == StepKind::Load && s_.counted.recording() &&
      !engine_.ram_reads_hooked()) {
    const std::uint32_t from = CountedLoopDetector::load_address(decoded.step, read) - kSramBase;
    if (from < kSramSize) {
      if ((from & 3u) != 0) {
        s_.counted.disturb();
      } else {
        s_.counted.on_sram_read(from);
      }
    }
  }
}

std::uint64_t Machine::passes_before(Ticks event, const BusyWaitDetector::Pass& pass) const {
  // A pass may be skipped when all its device reads come before the event: they see what the
  // last pass saw. Without a device read, only whole passes before the event are skipped.
  const Ticks pass_ticks = pass.cycles * s_.ticks_per_cycle;
  const Ticks now = time_at(s_.cycles);
  if (pass.last_read == BusyWaitDetector::Pass::kNoRead) {
    return event <= now ? 0 : (event - now) / pass_ticks;
  }
  const Ticks read = now + pass.last_read * s_.ticks_per_cycle;  // in the next pass
  return event <= read ? 0 : (event - read - 1) / pass_ticks + 1;
}

void Machine::skip_counted(const CountedLoopDetector::Plan& plan) {
  std::uint64_t passes = plan.max_passes;
  passes =
      std::min(passes, stop_cycle_ > s_.cycles ? (stop_cycle_ - s_.cycles) / plan.pass.cycles : 0);
  if (const std::optional<Ticks> event = scheduler_.next_event_time()) {
    passes = std::min(passes, passes_before(*event, plan.pass));
  }
  if (stop_instructions_ != 0) {
    const std::uint64_t left =
        stop_instructions_ > s_.instructions ? stop_instructions_ - s_.instructions : 0;
    passes = std::min(passes, left / plan.pass.instructions);
  }
  if (passes == 0) return;
  // Every register and word moves on by its step times the passes (modulo 2^32).
  const BusyWaitDetector::Registers now = detector_registers();
  const auto times = static_cast<std::uint32_t>(passes);
  for (std::size_t r = 0; r < 15; ++r) {
    if (plan.steps[r] != 0) engine_.write(kDetectorRegs[r], now[r] + plan.steps[r] * times);
  }
  std::span<std::uint8_t> ram = memory_.sram();
  for (std::size_t i = 0; i < plan.word_count; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, ram.data() + plan.words[i], 4);
    word += plan.word_steps[i] * times;
    std::memcpy(ram.data() + plan.words[i], &word, 4);
  }
  s_.cycles += passes * plan.pass.cycles;
  s_.instructions += passes * plan.pass.instructions;
  s_.skipped += passes * plan.pass.cycles;
  observe_passes(plan.pass.instructions, passes);
  ++s_.counted_skips;
}

void Machine::add_exception_cycles(std::uint64_t cycles) {
  s_.cycles += cycles;
  s_.load_before = InstructionTiming::kNoRegister;
}

const InstructionTiming& Machine::timing_outside_flash(std::uint32_t address) {
  if (address >= kSramBase) sram_code_ = true;  // (nothing above SRAM executes without faulting)
  // No cache: decoded each time from the memory that holds it.
  std::uint16_t halves[2] = {};
  (void)memory_.read(address, {reinterpret_cast<std::uint8_t*>(halves), sizeof halves});
  outside_flash_ = decode_thumb(address, halves[0], halves[1]).timing;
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

void Machine::fast_forward(std::uint32_t head, const BusyWaitDetector::Pass& pass) {
  // Asked only where it decides something: PRIMASK comes from the engine, which costs more than
  // the rest of this function.
  std::optional<bool> coming;
  const auto interrupt_coming = [&] {
    if (!coming) {
      coming = (scs_.systick().next_request() && exceptions_.can_take_interrupt()) ||
               exceptions_.choose().number != 0;
    }
    return *coming;
  };
  // An exception pending since the masks were last looked at (an instruction cleared them) is
  // taken here, before the loop's head runs again.
  if (scs_.highest_pending() != 0 && exceptions_.choose().number != 0) {
    stop_engine(Pending::Deadline);
    return;
  }
  // A wait that reads no device register cannot see an event (no model writes SRAM or changes
  // the core clock, and while no interrupt is enabled none can start a handler): while an
  // interrupt is to come and end it, the events run at the next access, in time order and at
  // their own times as ever.
  const bool events_unseen = pass.last_read == BusyWaitDetector::Pass::kNoRead &&
                             !scs_.nvic().any_enabled() && interrupt_coming();
  // Events that fell due since the last access have not been seen by the firmware; running them
  // now is the same as running them at the next access, and lets the wait be measured.
  if (const auto due = scheduler_.next_event_time();
      !events_unseen && due && *due <= time_at(s_.cycles)) {
    sync_time();
    after_access(true);
    // A line raised there is taken before the loop's head runs.
    if (scs_.highest_pending() != 0 && exceptions_.choose().number != 0) {
      stop_engine(Pending::Deadline);
    }
    return;  // what the loop reads may have changed: look at its next pass
  }
  const std::optional<Ticks> event = events_unseen ? std::nullopt : scheduler_.next_event_time();
  if (!event && !interrupt_coming()) {  // (never so when events_unseen)
    // The idle loop may wait for nothing; any other wait would wait for ever.
    const bool idle_loop =
        pass.instructions == 1 && !in_handler() && memory_.is_branch_to_self(head);
    if (!idle_loop) {
      if (pending_stop_ == Pending::None) {
        pending_message_ = "stuck: the loop at " + hex_upper(head) +
                           " waits for a change that nothing pending will make (no scheduled "
                           "event, no interrupt to come)";
        stop_engine(Pending::Stuck);
      }
      return;
    }
  }
  if (!options_.fast_forward) return;
  std::uint64_t passes = stop_cycle_ > s_.cycles ? (stop_cycle_ - s_.cycles) / pass.cycles : 0;
  if (event) passes = std::min(passes, passes_before(*event, pass));
  if (stop_instructions_ != 0) {
    // A step stops inside the wait, on the right instruction: skip only whole passes before it.
    const std::uint64_t left =
        stop_instructions_ > s_.instructions ? stop_instructions_ - s_.instructions : 0;
    passes = std::min(passes, left / pass.instructions);
  }
  s_.cycles += passes * pass.cycles;
  s_.instructions += passes * pass.instructions;
  s_.skipped += passes * pass.cycles;
  observe_passes(pass.instructions, passes);
}

// ---- Engine stops ----

void Machine::on_unmapped(int type, std::uint64_t address) {
  invalid_type_ = type;
  invalid_address_ = address;
}

void Machine::on_cpu_exception(std::uint32_t number) {
  cpu_exception_ = number;
  pending_stop_ = Pending::CpuException;
  engine_.stop();
}

void Machine::on_host_error(const char* what) noexcept {
  pending_stop_ = Pending::HostError;
  try {
    pending_message_ = std::string("the simulator failed inside the engine: ") + what;
  } catch (...) {  // no memory even for the message: the run loop words it
    pending_message_.clear();
  }
}

RunOutcome Machine::finish(StopCause cause, std::string message) {
  scheduler_.advance_to(now());
  diagnostics_.set_context(now(), s_.pc);
  RunOutcome outcome{cause, std::move(message), registers(), std::nullopt};
  if (cause == StopCause::Watchpoint) outcome.watch = watch_hit_;
  request_ = nullptr;
  watch_hit_.reset();
  return outcome;
}

RunOutcome Machine::locked_up(const ExceptionResult& result) {
  return finish(StopCause::Lockup, result.why());
}

RunOutcome Machine::take_cpu_exception(bool& go_on) {
  namespace ex = engine_exception;
  const std::uint32_t pc = s_.pc;
  ExceptionResult result = ExceptionResult::done();
  go_on = true;
  switch (cpu_exception_) {
    case ex::kExceptionExit:
      go_on = false;
      return finish(StopCause::Fault,
                    "exception return to " + hex_upper(pc | 1u) + " in thread mode");
    case ex::kSupervisorCall:
      result = exceptions_.exception_entry(kSvCall, pc, s_.pc);
      if (!result.locked_up()) entered();
      break;
    case ex::kUndefined:
    case ex::kNoCoprocessor:
    case ex::kInvalidState:
    case ex::kUnaligned:
      result = exceptions_.take_fault(
          kUsageFault, "usage fault (" + std::to_string(cpu_exception_) + ") at " + hex_upper(pc),
          s_.pc);
      if (!result.locked_up()) entered();
      break;
    case ex::kPrefetchAbort:
      if (pc >= kSramBase && pc - kSramBase < kSramSize && !sram_mapped_for_code_) {
        run_from_sram();  // the same instruction again, from SRAM that can run code now
        return {};
      }
      if (pc >= 0x40000000u && (pc < 0x60000000u || pc >= 0xA0000000u)) {
        result =
            exceptions_.take_fault(kMemManage,
                                   "memory management fault: instruction fetch from " +
                                       hex_upper(pc) + ", where code cannot run (execute never)",
                                   s_.pc);
      } else {
        result = exceptions_.take_fault(
            kBusFault, "bus fault: instruction fetch from " + hex_upper(pc), s_.pc);
      }
      if (!result.locked_up()) entered();
      break;
    case ex::kDataAbort:
      result = exceptions_.take_fault(kBusFault, "bus fault at " + hex_upper(pc), s_.pc);
      if (!result.locked_up()) entered();
      break;
    case ex::kBreakpoint:
      result = exceptions_.take_fault(kHardFault, "breakpoint at " + hex_upper(pc), s_.pc);
      if (!result.locked_up()) entered();
      break;
    default:
      go_on = false;
      return finish(StopCause::Fault, "CPU exception " + std::to_string(cpu_exception_) + " at " +
                                          hex_upper(pc) + " is not modelled");
  }
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  if (result.locked_up()) {
    go_on = false;
    return locked_up(result);
  }
  return {};
}

void Machine::entered() {
  if (exception_log_.size() < kExceptionLogKept) {
    exception_log_.push_back({now(), s_.active.back(), true});
  }
  add_exception_cycles(kExceptionEntryCycles);
  if (observer_ != nullptr) [[unlikely]]
    observer_->on_exception_entry(s_.active.back(), s_.pc, observed_cycles());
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

std::optional<RunOutcome> Machine::handle_engine_stop(int error) {
  if (error == UC_ERR_OK) return std::nullopt;  // the engine stopped as asked
  const std::uint32_t pc = s_.pc;
  const std::string at = " by the instruction at " + hex_upper(pc);  // it did not complete
  // The Cortex-M3's bit-band aliases of SRAM and of the peripherals exist on the chip; this
  // simulator does not model them, which is not the firmware's fault.
  const auto bit_band = [](std::uint64_t a) {
    return (a >= 0x22000000u && a < 0x24000000u) || (a >= 0x42000000u && a < 0x44000000u);
  };
  const auto fault = [&](std::uint32_t kind,
                         const std::string& cause) -> std::optional<RunOutcome> {
    ExceptionResult result = exceptions_.take_fault(kind, cause, s_.pc);
    if (result.locked_up()) return locked_up(result);
    entered();
    s_.detector.disturb(s_.cycles);
    s_.counted.disturb();
    return std::nullopt;
  };
  if ((error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED) &&
      bit_band(invalid_address_)) {
    return finish(StopCause::Fault, "access to the bit-band alias " +
                                        hex_upper(static_cast<std::uint32_t>(invalid_address_)) +
                                        at + ": bit-banding is not modelled by this simulator");
  }
  // An access that starts in SRAM and runs past its end: the engine names one of the bytes
  // outside; the first address outside SRAM is the one the access could not reach.
  constexpr std::uint64_t kSramEnd = kSramBase + kSramSize;
  const std::uint64_t first_outside =
      invalid_address_ > kSramEnd && invalid_address_ < kSramEnd + 4 ? kSramEnd : invalid_address_;
  const std::string address = hex_upper(static_cast<std::uint32_t>(first_outside));
  switch (error) {
    case UC_ERR_OK:
      return std::nullopt;
    case UC_ERR_READ_UNMAPPED:
      return fault(kBusFault, "bus fault: read of " + address + ", outside the memory map," + at);
    case UC_ERR_WRITE_UNMAPPED:
      return fault(kBusFault, "bus fault: write to " + address + ", outside the memory map," + at);
    case UC_ERR_WRITE_PROT:
      return fault(kBusFault, "bus fault: write to flash at " + address + at);
    case UC_ERR_READ_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNMAPPED:
      if (pc >= kSramBase && pc - kSramBase < kSramSize && !sram_mapped_for_code_) {
        run_from_sram();
        return std::nullopt;  // the same instruction again, from SRAM that can run code now
      }
      // The peripheral and system regions never execute (a MemManage fault); anywhere else
      // without memory the fetch is a bus fault. Either is taken, or escalates, as any fault.
      if (pc >= 0x40000000u && (pc < 0x60000000u || pc >= 0xA0000000u)) {
        return fault(kMemManage, "memory management fault: instruction fetch from " +
                                     hex_upper(pc) + ", where code cannot run (execute never)");
      }
      return fault(kBusFault, "bus fault: instruction fetch from " + hex_upper(pc) +
                                  ", outside the memory map");
    case UC_ERR_INSN_INVALID:
      return fault(kUsageFault, "usage fault: undefined instruction at " + hex_upper(pc));
    default:
      return finish(StopCause::Fault, "the engine stopped: " + Engine::describe_error(error) +
                                          " at " + hex_upper(pc));
  }
}

// ---- The run loop ----

std::optional<RunOutcome> Machine::take_pending_interrupt(bool& taken) {
  taken = false;
  // The events due by now may have raised a line.
  if (scs_.nvic().any_enabled()) sync_time();
  SysTick& tick = scs_.systick();
  tick.advance(s_.cycles);
  if (scs_.highest_pending() == 0) return std::nullopt;
  const ExceptionModel::Choice choice = exceptions_.choose();
  if (choice.masked) s_.mask_poll_cycle = s_.cycles + kMaskPoll;
  if (choice.number == 0) return std::nullopt;
  const ExceptionResult entry = exceptions_.exception_entry(choice.number, s_.pc, s_.pc);
  if (entry.locked_up()) return locked_up(entry);
  // Late arrival (the Cortex-M3 TRM r1p1 §5.7): an exception of higher priority that becomes
  // pending while the frame is stacked is taken instead, with the same stacking and no extra
  // cycles (the TRM gives no figure: an assumption). The one stacked for stays pending.
  const std::uint64_t last = s_.cycles + kExceptionEntryCycles - 1;
  tick.advance(last);
  if (scs_.nvic().any_enabled()) scheduler_.advance_to(time_at(last));
  if (const std::uint32_t late = scs_.highest_pending();
      exceptions_.arrives_late(late, choice.number)) {
    const ExceptionResult switched = exceptions_.late_arrival(late, s_.pc);
    if (switched.locked_up()) return locked_up(switched);
  }
  entered();
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  first_instruction_ = false;  // the handler's first instruction is a new place
  taken = true;
  return std::nullopt;
}

std::optional<RunOutcome> Machine::exception_exit() {
  const std::uint32_t returning = s_.active.back();
  const std::uint32_t exc_return = s_.pc | 1u;
  if (const std::uint32_t next = exceptions_.tail_chain_candidate(); next != 0) {
    // Tail-chaining (the Cortex-M3 TRM r1p1 §5.6): no unstacking and stacking between the two
    // handlers, 6 cycles from the end of one to the start of the next.
    const ExceptionResult chain = exceptions_.tail_chain(exc_return, next, s_.pc);
    if (chain.locked_up()) return locked_up(chain);
    if (exception_log_.size() + 1 < kExceptionLogKept) {
      exception_log_.push_back({now(), returning, false});
      exception_log_.push_back({now(), next, true});
    }
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_exception_return(s_.pc, observed_cycles());
    add_exception_cycles(kTailChainCycles);
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_exception_entry(next, s_.pc, observed_cycles());
  } else {
    const ExceptionResult ret = exceptions_.exception_return(exc_return, s_.pc);
    if (ret.locked_up()) return locked_up(ret);
    if (exception_log_.size() < kExceptionLogKept) {
      exception_log_.push_back({now(), returning, false});
    }
    add_exception_cycles(kExceptionReturnCycles);
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_exception_return(s_.pc, observed_cycles());
  }
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  return std::nullopt;
}

void Machine::set_request(unsigned irq, bool asserted) {
  scs_.nvic().set_line(irq, asserted);
  update_stop_cycle();
}

void Machine::settle_after_engine() {
  s_.pc = engine_.read(CoreReg::Pc);
  if (s_.pc == s_.last_pc && s_.under_way && pending_stop_ != Pending::CpuException) {
    // Stopped before the hooked instruction ran.
    s_.under_way = false;
    s_.last_pc = s_.before_last_pc;
    s_.replay_pc = s_.pc;
    s_.replay_cycle = s_.cycles;
    run_checks_ = true;
  }
  if (s_.under_way) complete_instruction(s_.pc);
  s_.under_way = false;
}

std::optional<RunOutcome> Machine::handle_stop(int error) {
  if (in_handler() && s_.pc >= kExcReturnMagic && pending_stop_ != Pending::Strict &&
      pending_stop_ != Pending::HostError) {
    // The handler branched to EXC_RETURN; the engine stopped at the magic address.
    return exception_exit();
  }
  switch (pending_stop_) {
    case Pending::Idle:
      return finish(StopCause::Idle, "");
    case Pending::Stuck:
      return finish(StopCause::Stuck, pending_message_);
    case Pending::Strict:
      return finish(StopCause::Strict, pending_message_);
    case Pending::HostError:
      return finish(StopCause::Fault, pending_message_.empty()
                                          ? "the simulator ran out of memory inside the engine"
                                          : pending_message_);
    case Pending::Breakpoint:
      return finish(StopCause::Breakpoint, "");
    case Pending::Watchpoint:
      return finish(StopCause::Watchpoint, "");
    case Pending::Steps:
      return finish(StopCause::Steps, "");
    case Pending::Halted:
      halt_.store(false, std::memory_order_relaxed);
      return finish(StopCause::Halted, "");
    case Pending::CpuException: {
      bool go_on = true;
      RunOutcome outcome = take_cpu_exception(go_on);
      if (!go_on) return outcome;
      return std::nullopt;
    }
    case Pending::UsageFault: {
      const ExceptionResult result = exceptions_.take_fault(kUsageFault, pending_message_, s_.pc);
      if (result.locked_up()) return locked_up(result);
      entered();
      s_.detector.disturb(s_.cycles);
      s_.counted.disturb();
      return std::nullopt;
    }
    case Pending::Deadline:
    case Pending::None:
      break;
  }
  if (auto outcome = handle_engine_stop(error)) return outcome;
  if (watch_hit_) return finish(StopCause::Watchpoint, "");
  if (steps_done()) {
    return finish(StopCause::Steps, "");
  }
  return std::nullopt;
}

RunOutcome Machine::run(const RunRequest& request) {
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
  run_checks_ = run_stops_ || s_.replay_cycle != RunState::kNoReplay;
  if (request.instructions && *request.instructions == 0) return finish(StopCause::Steps, "");
  first_instruction_ = true;
  observed_cycle_ = s_.cycles;
  for (;;) {
    if (halt_.exchange(false, std::memory_order_relaxed)) return finish(StopCause::Halted, "");
    bool taken = false;
    if (auto outcome = take_pending_interrupt(taken)) return *outcome;
    if (taken) continue;
    if (now() >= request.until) return finish(StopCause::Deadline, "");
    if (next_check_ != 0 && now() >= next_check_) {
      next_check_ = (now() / request.check_every + 1) * request.check_every;
      scheduler_.advance_to(now());  // the check sees the board as it stands at its time
      if (request.check && request.check()) return finish(StopCause::Check, "");
    }
    update_stop_cycle();
    pending_stop_ = Pending::None;
    invalid_type_ = 0;
    full_path_ = true;
    const int error = engine_.run_from(s_.pc);
    settle_after_engine();
    if (auto outcome = handle_stop(error)) return *outcome;
  }
}

}  // namespace velmo::sim
