#include "core/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace velmo::sim {
namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kNoUntil = 0xFFFFFFFF;  // odd: never a Thumb instruction address
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrAligned = 1u << 9;  // frame realigned by 4 bytes on entry
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr std::uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr std::uint32_t kExcReturnMagic = 0xFFFFFFF0;  // PC values that mean EXC_RETURN
constexpr std::uint16_t kBranchToSelf = 0xE7FE;        // b .
constexpr std::uint64_t kMaskPoll = 64;  // cycles between looks at a masked pending SysTick

// The core's private peripheral bus outside the system control space.
constexpr std::uint32_t kPpbBase = 0xE0000000;
constexpr std::uint32_t kPpbSize = 0x00100000;

// Exception numbers.
constexpr std::uint32_t kHardFault = 3;
constexpr std::uint32_t kBusFault = 5;
constexpr std::uint32_t kUsageFault = 6;
constexpr std::uint32_t kSvCall = 11;
constexpr std::uint32_t kSysTickException = 15;

// Unicorn's (QEMU's) numbers for what the ARM core raised.
constexpr std::uint32_t kExcpUdef = 1;
constexpr std::uint32_t kExcpSwi = 2;
constexpr std::uint32_t kExcpPrefetchAbort = 3;
constexpr std::uint32_t kExcpDataAbort = 4;
constexpr std::uint32_t kExcpBkpt = 7;
constexpr std::uint32_t kExcpExceptionExit = 8;
constexpr std::uint32_t kExcpNocp = 17;
constexpr std::uint32_t kExcpInvstate = 18;
constexpr std::uint32_t kExcpUnaligned = 22;

constexpr int kSnapshotRegs[BusyWaitDetector::kRegisters] = {
    UC_ARM_REG_R0,   UC_ARM_REG_R1,     UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
    UC_ARM_REG_R5,   UC_ARM_REG_R6,     UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
    UC_ARM_REG_R10,  UC_ARM_REG_R11,    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
    UC_ARM_REG_XPSR, UC_ARM_REG_PRIMASK};

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

const char* exception_name(std::uint32_t number) {
  switch (number) {
    case 2:
      return "NMI";
    case 3:
      return "HardFault";
    case 4:
      return "MemManage";
    case 5:
      return "BusFault";
    case 6:
      return "UsageFault";
    case 11:
      return "SVCall";
    case 12:
      return "DebugMonitor";
    case 14:
      return "PendSV";
    case 15:
      return "SysTick";
    default:
      return number >= 16 ? "interrupt" : "reserved";
  }
}

std::string exception_label(std::uint32_t number) {
  std::string label = "exception " + std::to_string(number) + " (" + exception_name(number);
  if (number >= 16) label += " " + std::to_string(number - 16);
  return label + ")";
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
  }
}

}  // namespace

struct Machine::Region {
  Machine* machine;
  std::uint32_t base;
};

// ---- Engine callbacks (C linkage shims) ----

namespace {

void hook_code(uc_engine*, std::uint64_t address, std::uint32_t, void* user);
bool hook_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                  void* user);
void hook_interrupt(uc_engine*, std::uint32_t number, void* user);

}  // namespace

class MachineAccess {
 public:
  static Machine::Region* region(void* user) { return static_cast<Machine::Region*>(user); }
  static void instruction(Machine* m, std::uint32_t a) { m->on_instruction(a); }
  static void invalid(Machine* m, int type, std::uint64_t a) { m->on_invalid_access(type, a); }
  static void cpu_exception(Machine* m, std::uint32_t n) { m->on_cpu_exception(n); }
  static std::uint64_t bus_read(void* user, std::uint64_t off, unsigned size) {
    return region(user)->machine->bus_read(region(user)->base + static_cast<std::uint32_t>(off),
                                           size);
  }
  static void bus_write(void* user, std::uint64_t off, unsigned size, std::uint64_t v) {
    region(user)->machine->bus_write(region(user)->base + static_cast<std::uint32_t>(off), size,
                                     static_cast<std::uint32_t>(v));
  }
  static std::uint64_t scs_read(void* user, std::uint64_t off, unsigned size) {
    return region(user)->machine->scs_read(static_cast<std::uint32_t>(off), size);
  }
  static void scs_write(void* user, std::uint64_t off, unsigned size, std::uint64_t v) {
    region(user)->machine->scs_write(static_cast<std::uint32_t>(off), size,
                                     static_cast<std::uint32_t>(v));
  }
  static std::uint64_t sram_read(void* user, std::uint64_t off, unsigned size) {
    return region(user)->machine->sram_read(static_cast<std::uint32_t>(off), size);
  }
  static void sram_write(void* user, std::uint64_t off, unsigned size, std::uint64_t v) {
    region(user)->machine->sram_write(static_cast<std::uint32_t>(off), size, v);
  }
  static std::uint64_t ppb_read(void* user, std::uint64_t off, unsigned) {
    return region(user)->machine->ppb_read(region(user)->base + static_cast<std::uint32_t>(off));
  }
  static void ppb_write(void* user, std::uint64_t off, unsigned, std::uint64_t) {
    region(user)->machine->ppb_write(region(user)->base + static_cast<std::uint32_t>(off));
  }
};

namespace {

void hook_code(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
  MachineAccess::instruction(static_cast<Machine*>(user), static_cast<std::uint32_t>(address));
}
bool hook_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                  void* user) {
  MachineAccess::invalid(static_cast<Machine*>(user), type, address);
  return false;
}
void hook_interrupt(uc_engine*, std::uint32_t number, void* user) {
  MachineAccess::cpu_exception(static_cast<Machine*>(user), number);
}
std::uint64_t mmio_bus_read(uc_engine*, std::uint64_t off, unsigned size, void* user) {
  return MachineAccess::bus_read(user, off, size);
}
void mmio_bus_write(uc_engine*, std::uint64_t off, unsigned size, std::uint64_t v, void* user) {
  MachineAccess::bus_write(user, off, size, v);
}
std::uint64_t mmio_scs_read(uc_engine*, std::uint64_t off, unsigned size, void* user) {
  return MachineAccess::scs_read(user, off, size);
}
void mmio_scs_write(uc_engine*, std::uint64_t off, unsigned size, std::uint64_t v, void* user) {
  MachineAccess::scs_write(user, off, size, v);
}
std::uint64_t mmio_sram_read(uc_engine*, std::uint64_t off, unsigned size, void* user) {
  return MachineAccess::sram_read(user, off, size);
}
void mmio_sram_write(uc_engine*, std::uint64_t off, unsigned size, std::uint64_t v, void* user) {
  MachineAccess::sram_write(user, off, size, v);
}
std::uint64_t mmio_ppb_read(uc_engine*, std::uint64_t off, unsigned size, void* user) {
  return MachineAccess::ppb_read(user, off, size);
}
void mmio_ppb_write(uc_engine*, std::uint64_t off, unsigned size, std::uint64_t v, void* user) {
  MachineAccess::ppb_write(user, off, size, v);
}

}  // namespace

// ---- Construction ----

Machine::Machine(DeviceBus& bus, Scheduler& scheduler, Diagnostics& diagnostics,
                 MachineOptions options)
    : bus_(bus),
      scheduler_(scheduler),
      diagnostics_(diagnostics),
      options_(options),
      scs_(diagnostics),
      flash_(kFlashSize, 0xFF),
      sram_(kSramSize, 0) {
  // Plain Thumb mode with the Cortex-M3 model: the M-class mode flag selects another core.
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "open");
  try {
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select the Cortex-M3");
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "map flash");
    auto map_mmio = [&](std::uint32_t base, std::uint32_t size, uc_cb_mmio_read_t read,
                        uc_cb_mmio_write_t write, const char* what) {
      regions_.push_back(std::make_unique<Region>(Region{this, base}));
      Region* region = regions_.back().get();
      check(uc_mmio_map(uc_, base, size, read, region, write, region), what);
    };
    // SRAM goes through callbacks too: Unicorn 2.0's stores to RAM take a slow path that costs
    // more than a callback, and the callbacks see every store that changes a byte, which the
    // busy-wait detector needs. Code cannot run from SRAM this way (reported as a fault).
    map_mmio(kSramBase, kSramSize, mmio_sram_read, mmio_sram_write, "map SRAM");
    for (const DeviceBus::Range& r : bus_.ranges()) {
      map_mmio(r.base, r.size, mmio_bus_read, mmio_bus_write, "map a peripheral range");
    }
    const std::uint32_t scs_end = SystemControlSpace::kBase + SystemControlSpace::kSize;
    map_mmio(SystemControlSpace::kBase, SystemControlSpace::kSize, mmio_scs_read, mmio_scs_write,
             "map the system control space");
    map_mmio(kPpbBase, SystemControlSpace::kBase - kPpbBase, mmio_ppb_read, mmio_ppb_write,
             "map the private peripheral bus");
    map_mmio(scs_end, kPpbBase + kPpbSize - scs_end, mmio_ppb_read, mmio_ppb_write,
             "map the private peripheral bus");
    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), this, 1, 0),
          "hook instructions");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(hook_invalid), this,
                      1, 0),
          "hook invalid accesses");
    check(
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), this, 1, 0),
        "hook CPU exceptions");
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

Machine::~Machine() { uc_close(uc_); }

// ---- Registers and memory ----

std::uint32_t Machine::read_reg(int reg) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, reg, &value);
  return value;
}

void Machine::write_reg(int reg, std::uint32_t value) { uc_reg_write(uc_, reg, &value); }

BusyWaitDetector::Registers Machine::snapshot() const {
  BusyWaitDetector::Registers values{};
  void* pointers[BusyWaitDetector::kRegisters];
  for (std::size_t i = 0; i < values.size(); ++i) pointers[i] = &values[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kSnapshotRegs), pointers,
                    static_cast<int>(values.size()));
  return values;
}

CpuRegisters Machine::registers() const {
  const BusyWaitDetector::Registers v = snapshot();
  CpuRegisters regs;
  std::copy_n(v.begin(), 13, regs.r.begin());
  regs.sp = v[13];
  regs.lr = v[14];
  regs.xpsr = v[15];
  regs.primask = v[16];
  regs.pc = pc_;
  return regs;
}

bool Machine::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  auto from = [&](const std::vector<std::uint8_t>& mem, std::uint32_t base) {
    if (address < base || address - base > mem.size() || mem.size() - (address - base) < out.size())
      return false;
    std::memcpy(out.data(), mem.data() + (address - base), out.size());
    return true;
  };
  return from(flash_, kFlashBase) || from(sram_, kSramBase);
}

bool Machine::read_words(std::uint32_t address, std::span<std::uint32_t> words) const {
  return read_memory(address, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(words.data()),
                                                      words.size_bytes()));
}

bool Machine::write_words(std::uint32_t address, std::span<const std::uint32_t> words) {
  if (address < kSramBase || address - kSramBase > kSramSize ||
      kSramSize - (address - kSramBase) < words.size_bytes()) {
    return false;
  }
  std::memcpy(sram_.data() + (address - kSramBase), words.data(), words.size_bytes());
  return true;
}

bool Machine::is_branch_to_self(std::uint32_t address) const {
  std::uint16_t half = 0;
  if (address >= kFlashSize - 1) {
    if (address < kSramBase || address - kSramBase >= kSramSize - 1) return false;
    std::memcpy(&half, sram_.data() + (address - kSramBase), 2);
  } else {
    std::memcpy(&half, flash_.data() + address, 2);
  }
  return half == kBranchToSelf;
}

// ---- Reset ----

std::optional<std::string> Machine::reset(const Image& image, std::span<const std::uint8_t> sram) {
  if (!std::equal(flash_.begin(), flash_.end(), image.flash().begin(), image.flash().end())) {
    // Code translated from the old contents must go.
    std::copy(image.flash().begin(), image.flash().end(), flash_.begin());
    uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  }
  std::fill(sram_.begin(), sram_.end(), 0);
  std::copy_n(sram.begin(), std::min(sram.size(), sram_.size()), sram_.begin());

  scs_.reset();
  detector_.reset();
  active_.clear();
  cycles_ = 0;
  pending_cycle_ = 0;
  skipped_ = 0;
  base_cycle_ = 0;
  base_ticks_ = 0;
  tpc_ = std::max<Ticks>(1, bus_.core_cycle_ticks());
  last_pc_ = before_last_pc_ = 0;
  reports_checked_ = 0;
  reset_fault_.reset();

  if (const std::uint32_t sum = image.vector_checksum(); sum != 0) {
    pc_ = 0;
    std::uint32_t fixed = image.word(7) - sum;
    return "boot ROM: vector words 0 to 7 sum to " + hex(sum) +
           ", not 0, so the image is not started (word 7 would have to be " + hex(fixed) + ")";
  }
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) write_reg(r, 0);
  write_reg(UC_ARM_REG_PRIMASK, 0);
  write_reg(UC_ARM_REG_CONTROL, 0);
  write_reg(UC_ARM_REG_XPSR, kXpsrThumb);
  write_reg(UC_ARM_REG_IPSR, 0);
  write_reg(UC_ARM_REG_SP, image.word(0) & ~3u);
  write_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
  const std::uint32_t reset_vector = image.word(1);
  pc_ = reset_vector & ~1u;
  if ((reset_vector & 1u) == 0) {
    reset_fault_ = "the reset vector " + hex(reset_vector) +
                   " has bit 0 clear: the core cannot run ARM code and locks up";
  }
  return std::nullopt;
}

// ---- Time ----

std::uint64_t Machine::cycle_at(Ticks t) const {
  const Ticks now = time_at(cycles_);
  if (t <= now) return cycles_;
  return cycles_ + (t - now + tpc_ - 1) / tpc_;
}

bool Machine::sync_time() {
  const Ticks now = time_at(cycles_);
  const std::optional<Ticks> due = scheduler_.next_event_time();
  scheduler_.advance_to(now);
  diagnostics_.set_context(now, last_pc_);
  return due && *due <= now;
}

void Machine::after_access(bool clock_may_change) {
  if (!clock_may_change) {
    if (options_.strict) check_strict();
    return;
  }
  if (const Ticks t = bus_.core_cycle_ticks(); t != tpc_) {
    // The clock changed: later cycles last `t` ticks.
    base_ticks_ = time_at(cycles_);
    base_cycle_ = cycles_;
    tpc_ = t == 0 ? 1 : t;
    update_stop_cycle();
  }
  if (options_.strict) check_strict();
}

void Machine::check_strict() {
  const auto& reports = diagnostics_.reports();
  for (; reports_checked_ < reports.size(); ++reports_checked_) {
    const Report& r = reports[reports_checked_];
    if (r.severity == Severity::Violation && pending_stop_ != Pending::Strict) {
      pending_stop_ = Pending::Strict;
      pending_message_ = "strict: " + r.source + ": " + r.message;
      uc_emu_stop(uc_);
    }
  }
}

void Machine::update_stop_cycle() {
  std::uint64_t stop = cycle_at(until_);
  if (next_check_ != 0) stop = std::min(stop, cycle_at(next_check_));
  SysTick& tick = scs_.systick();
  if (tick.pending() && !in_handler())
    stop = std::min(stop, std::max(cycles_ + 1, mask_poll_cycle_));
  if (const auto request = tick.next_request()) stop = std::min(stop, *request);
  stop_cycle_ = stop;
}

// ---- The instruction hook: cycle counting, idle, busy waits ----

void Machine::on_instruction(std::uint32_t address) {
  cycles_ += pending_cycle_;  // the previous instruction has completed
  pending_cycle_ = 1;
  if (address <= last_pc_) {
    if (address == last_pc_ && !in_handler() && is_branch_to_self(address) && stop_on_idle_) {
      pending_stop_ = Pending::Idle;
      uc_emu_stop(uc_);
    } else if (const std::uint64_t pass =
                   detector_.on_backward(address, cycles_, [this] { return snapshot(); })) {
      fast_forward(address, pass);
    }
  }
  before_last_pc_ = last_pc_;
  last_pc_ = address;
  if (cycles_ >= stop_cycle_ && pending_stop_ == Pending::None) {
    pending_stop_ = Pending::Deadline;
    uc_emu_stop(uc_);
  }
}

void Machine::fast_forward(std::uint32_t head, std::uint64_t pass) {
  // Events that fell due since the last access have not been seen by the firmware; running them
  // now is the same as running them at the next access, and lets the wait be measured.
  if (const auto due = scheduler_.next_event_time(); due && *due <= time_at(cycles_)) {
    sync_time();
    after_access(true);
    return;  // what the loop reads may have changed: look at its next pass
  }
  const std::optional<Ticks> event = scheduler_.next_event_time();
  const bool interrupt_coming = scs_.systick().next_request() && can_take_interrupt();
  if (!event && !interrupt_coming) {
    // The idle loop may wait for nothing; any other wait would wait for ever.
    const bool idle_loop = pass == 1 && !in_handler() && is_branch_to_self(head);
    if (!idle_loop) {
      if (pending_stop_ == Pending::None) {
        pending_stop_ = Pending::Stuck;
        pending_message_ = "stuck: the loop at " + hex(head) +
                           " waits for a change that nothing pending will make (no scheduled "
                           "event, no interrupt to come)";
        uc_emu_stop(uc_);
      }
      return;
    }
  }
  if (!options_.fast_forward) return;
  std::uint64_t passes = stop_cycle_ > cycles_ ? (stop_cycle_ - cycles_) / pass : 0;
  if (event) {
    const Ticks now = time_at(cycles_);
    passes = *event <= now ? 0 : std::min<std::uint64_t>(passes, (*event - now) / (pass * tpc_));
  }
  cycles_ += passes * pass;
  skipped_ += passes * pass;
}

// ---- Peripheral accesses ----

std::uint64_t Machine::bus_read(std::uint32_t address, unsigned size) {
  const bool events_ran = sync_time();
  const std::uint32_t word = address & ~3u;
  if (size != 4 || word != address) {
    diagnostics_.report(Severity::Unimplemented, "bus",
                        std::to_string(size) + "-byte read of " + hex(address) + " (" +
                            bus_.describe(word) + "): the models take word accesses; the " +
                            "word's bytes are given");
  }
  if (detector_.watching() && bus_.read_has_side_effect(word)) detector_.disturb();
  std::optional<std::uint32_t> value = bus_.read(word);
  if (!value) {
    diagnostics_.report(
        Severity::Violation, "bus",
        "read of " + hex(word) + " (" + bus_.describe(word) + "): no register there");
    value = 0;
  }
  after_access(events_ran);
  const std::uint32_t shift = 8 * (address & 3u);
  const std::uint64_t mask = size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
  return (*value >> shift) & mask;
}

void Machine::bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  sync_time();
  detector_.disturb();
  const std::uint32_t word = address & ~3u;
  if (size != 4 || word != address) {
    diagnostics_.report(Severity::Unimplemented, "bus",
                        std::to_string(size) + "-byte write of " + hex(address) + " (" +
                            bus_.describe(word) + "): the models take word accesses; dropped");
  } else if (!bus_.write(word, value)) {
    diagnostics_.report(Severity::Violation, "bus",
                        "write of " + hex(value) + " to " + hex(word) + " (" + bus_.describe(word) +
                            "): no register there");
  }
  after_access(true);
}

std::uint64_t Machine::scs_read(std::uint32_t offset, unsigned size) {
  const bool events_ran = sync_time();
  if (SystemControlSpace::read_is_volatile(offset & ~3u)) detector_.disturb();
  const std::uint32_t value = scs_.read(offset & ~3u, cycles_);
  after_access(events_ran);
  update_stop_cycle();
  const std::uint64_t mask = size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
  return (value >> (8 * (offset & 3u))) & mask;
}

void Machine::scs_write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  sync_time();
  detector_.disturb();
  if (size != 4 || (offset & 3u) != 0) {
    diagnostics_.report(Severity::Unimplemented, "scs",
                        std::to_string(size) + "-byte write of " +
                            hex(SystemControlSpace::kBase + offset) + ": dropped");
  } else {
    scs_.write(offset, value, cycles_);
  }
  after_access(true);
  update_stop_cycle();
}

std::uint64_t Machine::sram_read(std::uint32_t offset, unsigned size) {
  std::uint64_t value = 0;
  std::memcpy(&value, sram_.data() + offset, size);
  return value;
}

void Machine::sram_write(std::uint32_t offset, unsigned size, std::uint64_t value) {
  std::uint8_t* at = sram_.data() + offset;
  if (std::memcmp(at, &value, size) != 0) {
    std::memcpy(at, &value, size);
    detector_.disturb();
  }
}

std::uint64_t Machine::ppb_read(std::uint32_t address) {
  const bool events_ran = sync_time();
  diagnostics_.report(Severity::Unimplemented, "ppb",
                      "read of " + hex(address) + ": this core peripheral is not modelled");
  after_access(events_ran);
  return 0;
}

void Machine::ppb_write(std::uint32_t address) {
  sync_time();
  detector_.disturb();
  diagnostics_.report(Severity::Unimplemented, "ppb",
                      "write to " + hex(address) + ": this core peripheral is not modelled");
  after_access(true);
}

void Machine::on_invalid_access(int type, std::uint64_t address) {
  invalid_type_ = type;
  invalid_address_ = address;
}

void Machine::on_cpu_exception(std::uint32_t number) {
  cpu_exception_ = number;
  pending_stop_ = Pending::CpuException;
  uc_emu_stop(uc_);
}

// ---- Exceptions ----

bool Machine::can_take_interrupt() const {
  return !in_handler() && read_reg(UC_ARM_REG_PRIMASK) == 0;
}

std::optional<std::string> Machine::enter_exception(std::uint32_t number,
                                                    std::uint32_t return_address) {
  std::uint32_t vector = 0;
  if (!read_words(scs_.vtor() + 4 * number, std::span(&vector, 1)) || vector == 0) {
    return exception_label(number) +
           " taken through a zero vector: the core cannot start a "
           "handler there and locks up";
  }
  if ((vector & 1u) == 0) {
    return exception_label(number) + " taken through the vector " + hex(vector) +
           ", whose bit 0 is clear: the core cannot run ARM code and locks up";
  }
  const std::uint32_t sp = read_reg(UC_ARM_REG_SP);
  const std::uint32_t xpsr = read_reg(UC_ARM_REG_XPSR);
  const bool realign = scs_.stack_align() && (sp & 4u) != 0;
  const std::uint32_t frame_sp = (sp - 0x20) & ~(realign ? 4u : 0u);
  const std::uint32_t frame[8] = {
      read_reg(UC_ARM_REG_R0),  read_reg(UC_ARM_REG_R1),
      read_reg(UC_ARM_REG_R2),  read_reg(UC_ARM_REG_R3),
      read_reg(UC_ARM_REG_R12), read_reg(UC_ARM_REG_LR),
      return_address,           (xpsr & ~kXpsrAligned) | (realign ? kXpsrAligned : 0)};
  if (!write_words(frame_sp, frame)) {
    return "stacking for " + exception_label(number) + " at SP " + hex(frame_sp) +
           " left SRAM: the core locks up";
  }
  write_reg(UC_ARM_REG_SP, frame_sp);
  write_reg(UC_ARM_REG_LR, in_handler() ? kExcReturnHandler : kExcReturnThreadMsp);
  write_reg(UC_ARM_REG_XPSR, (xpsr & 0xF8000000u) | kXpsrThumb | number);
  write_reg(UC_ARM_REG_IPSR, number);
  pc_ = vector & ~1u;
  active_.push_back(number);
  cycles_ += kExceptionEntryCycles;
  detector_.disturb();
  return std::nullopt;
}

std::optional<std::string> Machine::return_from_exception(std::uint32_t exc_return) {
  if (exc_return == kExcReturnThreadPsp) {
    return "exception return to the process stack (" + hex(exc_return) +
           "): the process stack is not modelled";
  }
  const bool to_thread = exc_return == kExcReturnThreadMsp;
  if ((!to_thread && exc_return != kExcReturnHandler) || (to_thread && active_.size() != 1) ||
      (!to_thread && active_.size() < 2)) {
    return "exception return with EXC_RETURN " + hex(exc_return) + " from " +
           exception_label(active_.back()) + " is not valid here: the core locks up";
  }
  const std::uint32_t sp = read_reg(UC_ARM_REG_SP);
  std::uint32_t frame[8];
  if (!read_words(sp, frame)) {
    return "unstacking at SP " + hex(sp) + " left SRAM: the core locks up";
  }
  static constexpr int kFrameRegs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                                        UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
  for (int i = 0; i < 6; ++i) write_reg(kFrameRegs[i], frame[i]);
  const std::uint32_t xpsr = frame[7];
  write_reg(UC_ARM_REG_SP, sp + 0x20 + ((xpsr & kXpsrAligned) ? 4u : 0u));
  write_reg(UC_ARM_REG_XPSR, xpsr & ~kXpsrAligned);
  write_reg(UC_ARM_REG_IPSR, xpsr & 0x1FFu);
  pc_ = frame[6] & ~1u;
  active_.pop_back();
  cycles_ += kExceptionReturnCycles;
  detector_.disturb();
  return std::nullopt;
}

std::optional<std::string> Machine::take_fault(std::uint32_t kind, const std::string& cause) {
  // A configurable fault that is disabled, or that meets an active handler, escalates.
  std::uint32_t target = kHardFault;
  if (!in_handler()) {
    if (kind == kUsageFault && (scs_.shcsr() & SystemControlSpace::kShcsrUsgFaultEna))
      target = kUsageFault;
    if (kind == kBusFault && (scs_.shcsr() & SystemControlSpace::kShcsrBusFaultEna))
      target = kBusFault;
  }
  if (std::find(active_.begin(), active_.end(), kHardFault) != active_.end()) {
    return cause + ", inside the HardFault handler: the core locks up";
  }
  if (auto failed = enter_exception(target, pc_)) return cause + "; " + *failed;
  return std::nullopt;
}

std::optional<std::string> Machine::handle_engine_stop(int error) {
  const std::string at = " by the instruction at " + hex(pc_);  // it did not complete
  // The Cortex-M3's bit-band aliases of SRAM and of the peripherals exist on the chip; this
  // simulator does not model them, which is not the firmware's fault.
  const auto bit_band = [](std::uint32_t a) {
    return (a >= 0x22000000u && a < 0x24000000u) || (a >= 0x42000000u && a < 0x44000000u);
  };
  if ((error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED) &&
      bit_band(invalid_address_)) {
    return "access to the bit-band alias " + hex(invalid_address_) + at +
           ": bit-banding is not modelled by this simulator";
  }
  switch (error) {
    case UC_ERR_OK:
      return std::nullopt;
    case UC_ERR_READ_UNMAPPED:
      return take_fault(kBusFault, "bus fault: read of " + hex(invalid_address_) +
                                       ", outside the memory map," + at);
    case UC_ERR_WRITE_UNMAPPED:
      return take_fault(kBusFault, "bus fault: write to " + hex(invalid_address_) +
                                       ", outside the memory map," + at);
    case UC_ERR_WRITE_PROT:
      return take_fault(kBusFault, "bus fault: write to flash at " + hex(invalid_address_) + at);
    case UC_ERR_READ_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNMAPPED:
      if (pc_ >= kSramBase && pc_ - kSramBase < kSramSize) {
        return "instruction fetch from SRAM at " + hex(pc_) +
               ": running code from SRAM is not supported by this simulator";
      }
      return "instruction fetch from " + hex(pc_) +
             ", where no memory can be executed: the core faults and locks up";
    case UC_ERR_INSN_INVALID:
      return take_fault(kUsageFault, "usage fault: undefined instruction at " + hex(pc_));
    default:
      return "the engine stopped: " + std::string(uc_strerror(static_cast<uc_err>(error))) +
             " at " + hex(pc_);
  }
}

// ---- The run loop ----

RunOutcome Machine::finish(StopCause cause, std::string message) {
  scheduler_.advance_to(now());
  diagnostics_.set_context(now(), pc_);
  return RunOutcome{cause, std::move(message), registers()};
}

RunOutcome Machine::run(const RunRequest& request) {
  if (reset_fault_) return finish(StopCause::Fault, *reset_fault_);
  until_ = request.until;
  stop_on_idle_ = request.stop_on_idle;
  next_check_ = request.check_every ? now() + request.check_every : 0;
  for (;;) {
    SysTick& tick = scs_.systick();
    tick.advance(cycles_);
    if (tick.pending() && !in_handler()) {
      if (can_take_interrupt()) {
        tick.set_pending(false);
        if (auto failed = enter_exception(kSysTickException, pc_)) {
          return finish(StopCause::Fault, *failed);
        }
        continue;
      }
      mask_poll_cycle_ = cycles_ + kMaskPoll;
    }
    if (now() >= until_) return finish(StopCause::Deadline, "");
    if (next_check_ != 0 && now() >= next_check_) {
      next_check_ = now() + request.check_every;
      if (request.check && request.check()) return finish(StopCause::Check, "");
    }
    update_stop_cycle();
    pending_stop_ = Pending::None;
    invalid_type_ = 0;
    const uc_err err = uc_emu_start(uc_, pc_ | 1u, kNoUntil, 0, 0);
    pc_ = read_reg(UC_ARM_REG_PC);
    if (pc_ == last_pc_ && pending_cycle_ != 0 && pending_stop_ != Pending::CpuException) {
      // Stopped before the hooked instruction ran.
      pending_cycle_ = 0;
      last_pc_ = before_last_pc_;
    }
    cycles_ += pending_cycle_;
    pending_cycle_ = 0;

    if (in_handler() && pc_ >= kExcReturnMagic && pending_stop_ != Pending::Strict) {
      // The handler branched to EXC_RETURN; the engine stopped at the magic address.
      if (auto failed = return_from_exception(pc_ | 1u)) return finish(StopCause::Fault, *failed);
      continue;
    }
    switch (pending_stop_) {
      case Pending::Idle:
        return finish(StopCause::Idle, "");
      case Pending::Stuck:
        return finish(StopCause::Stuck, pending_message_);
      case Pending::Strict:
        return finish(StopCause::Strict, pending_message_);
      case Pending::CpuException: {
        std::optional<std::string> failed;
        switch (cpu_exception_) {
          case kExcpExceptionExit:
            failed = "exception return to " + hex(pc_ | 1u) + " in thread mode";
            break;
          case kExcpSwi:
            failed = enter_exception(kSvCall, pc_);
            break;
          case kExcpUdef:
          case kExcpNocp:
          case kExcpInvstate:
          case kExcpUnaligned:
            failed = take_fault(
                kUsageFault, "usage fault (" + std::to_string(cpu_exception_) + ") at " + hex(pc_));
            break;
          case kExcpPrefetchAbort:
          case kExcpDataAbort:
            failed = take_fault(kBusFault, "bus fault at " + hex(pc_));
            break;
          case kExcpBkpt:
            failed = take_fault(kHardFault, "breakpoint at " + hex(pc_));
            break;
          default:
            failed = "CPU exception " + std::to_string(cpu_exception_) + " at " + hex(pc_) +
                     " is not modelled";
        }
        if (failed) return finish(StopCause::Fault, *failed);
        continue;
      }
      case Pending::Deadline:
      case Pending::None:
        break;
    }
    if (auto failed = handle_engine_stop(err)) return finish(StopCause::Fault, *failed);
  }
}

}  // namespace velmo::sim
