// The core's life outside its runs: construction (the memory map for the engine), registers,
// chip reset and the boot ROM's check of the vector table, and snapshots of the core's state.

#include "core/machine.h"

#include <algorithm>

#include "core/text.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kXpsrThumb = 1u << 24;

// The core's private peripheral bus outside the system control space.
constexpr std::uint32_t kPpbBase = 0xE0000000;
constexpr std::uint32_t kPpbSize = 0x00100000;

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
  if (reg == CoreReg::Primask || reg == CoreReg::Basepri || reg == CoreReg::Faultmask) {
    exceptions_.masks_changed();
  }
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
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
    fast_forward_.forget_code();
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
  s_.clock = CoreClock(bus_.core_cycle_ticks());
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
  exceptions_.masks_changed();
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
    fast_forward_.forget_code();
  }
  scs_ = st.scs;
  s_ = st.run;
  if (st.exception_log < exception_log_.size()) exception_log_.resize(st.exception_log);
  for (CoreReg reg : kStateRegs) engine_.write(reg, st.registers[static_cast<std::size_t>(reg)]);
  exceptions_.masks_changed();
}

}  // namespace velmo::sim
