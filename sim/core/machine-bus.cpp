// Memory routing: where each access the firmware makes goes (SRAM, the board's blocks, the
// system control space, the rest of the private peripheral bus), with the time brought up to the
// access first and the watchpoints looked at.

#include <algorithm>
#include <cstring>

#include "core/machine.h"
#include "core/text.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kPpbBase = 0xE0000000;

// Keeps the low `size` bytes: 1 gives 0xFF, 2 gives 0xFFFF, and 4 or more the full 32 bits.
std::uint64_t size_mask(unsigned size) {
  return size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
}

}  // namespace

// The board's registers, called by the engine straight from its memory path: the routing of
// every other region, with the region known.
std::uint64_t Machine::device_read(uc_struct*, std::uint64_t offset, unsigned size, void* user) {
  // The callback is static, so `user` carries the DeviceRange, which gives both the machine and
  // the base that turns the engine's offset into an address.
  const auto& range = *static_cast<const DeviceRange*>(user);
  Machine& m = *range.machine;
  const std::uint32_t address = range.base + static_cast<std::uint32_t>(offset);
  return m.engine_.guarded([&] { return m.on_read(Region::Device, address, size); });
}

void Machine::device_write(uc_struct*, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* user) {
  const auto& range = *static_cast<const DeviceRange*>(user);
  Machine& m = *range.machine;
  const std::uint32_t address = range.base + static_cast<std::uint32_t>(offset);
  m.engine_.guarded([&] { m.on_write(Region::Device, address, size, value); });
}

std::uint64_t Machine::on_read(Region region, std::uint32_t address, unsigned size) {
  ++traffic_.accesses;
  switch (region) {
    case Region::Device:
      watch(address, size, Access::Read);
      return bus_read(address, size);
    case Region::Scs:
      watch(address, size, Access::Read);
      // The system control space is addressed by offset from its base, the board's blocks by full
      // address.
      return scs_read(address - SystemControlSpace::kBase, size);
    case Region::Ppb:
      return ppb_read(address);
  }
  return 0;
}

void Machine::on_write(Region region, std::uint32_t address, unsigned size, std::uint64_t value) {
  ++traffic_.accesses;
  switch (region) {
    case Region::Device:
      watch(address, size, Access::Write);
      bus_write(address, size, static_cast<std::uint32_t>(value));
      return;
    case Region::Scs:
      watch(address, size, Access::Write);
      scs_write(address - SystemControlSpace::kBase, size, static_cast<std::uint32_t>(value));
      return;
    case Region::Ppb:
      ppb_write(address);
      return;
  }
}

void Machine::check_watchpoints(std::uint32_t address, unsigned size, Access access) {
  // The first hit is kept: while watch_hit_ is set, later accesses are not compared.
  if (request_ == nullptr || request_->watchpoints.empty() || watch_hit_) return;
  for (const Watchpoint& w : request_->watchpoints) {
    if (w.watches(address, size, access)) {
      // The access completes; the run stops after its instruction.
      watch_hit_ = WatchHit{address, access, s_.last_pc};
      return;
    }
  }
}

// Reads the whole aligned word whatever the size, then cuts the wanted bytes out of it. A narrow
// read therefore has the same side effect on the register as a word read.
std::uint64_t Machine::bus_read(std::uint32_t address, unsigned size) {
  sync_time();
  const std::uint32_t word = address & ~3u;
  if (size != 4 || word != address) {
    // The leading number sets the kinds of report apart: 0 and 1 for bus reads, 2 and 3 for bus
    // writes, 5 and 6 for the peripheral bus.
    access_reports_.report({0, address, 0, size, s_.last_pc}, Severity::Unimplemented, "bus", [&] {
      return std::to_string(size) + "-byte read of " + hex_upper(address) + " (" +
             bus_.describe(word) + "): the models take word accesses; the word's bytes are given";
    });
  }
  bool side_effect = false;
  std::optional<std::uint32_t> value = bus_.read_noting_effect(word, side_effect);
  if (s_.detector.watching()) {
    // A read that changes the device counts as a disturbance, as a write does; a plain read is
    // only noted, since a busy-wait loop consists of such reads.
    if (side_effect) s_.detector.disturb(s_.cycles);
    s_.detector.on_device_read(s_.cycles);
  }
  // A counted loop may read a register that only an event changes, a whole word of it.
  if (side_effect || !value || size != 4 || word != address) {
    // A side effect, a missing register or a partial word puts the read on a par with any other
    // access outside SRAM, whether or not a loop is being recorded.
    s_.counted.access_outside_sram();
  } else if (s_.counted.recording()) {
    s_.counted.on_device_read(word);
  }
  if (!value) {
    access_reports_.report({1, word, 0, 4, s_.last_pc}, Severity::Violation, "bus", [&] {
      return "read of " + hex_upper(word) + " (" + bus_.describe(word) + "): no register there";
    });
    // The firmware gets 0 and runs on; the missing register is reported, not turned into a fault.
    value = 0;
  }
  after_access(false);  // a read changes no clock
  // A byte read at word offset 2 of 0x11223344 shifts by 16 and masks with 0xFF, giving 0x22.
  return (*value >> (8 * (address & 3u))) & size_mask(size);
}

void Machine::bus_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  sync_time();
  // Every write disturbs the detector, even one that is then dropped or finds no register.
  s_.detector.disturb(s_.cycles);
  s_.counted.access_outside_sram();
  const std::uint32_t word = address & ~3u;
  // A partial or unaligned write never reaches bus_.write, so the register keeps its value.
  if (size != 4 || word != address) {
    access_reports_.report({2, address, 0, size, s_.last_pc}, Severity::Unimplemented, "bus", [&] {
      return std::to_string(size) + "-byte write of " + hex_upper(address) + " (" +
             bus_.describe(word) + "): the models take word accesses; dropped";
    });
  } else if (!bus_.write(word, value)) {
    access_reports_.report({3, word, value, 4, s_.last_pc}, Severity::Violation, "bus", [&] {
      return "write of " + hex_upper(value) + " to " + hex_upper(word) + " (" +
             bus_.describe(word) + "): no register there";
    });
  }
  // Unlike a read, a write can change the clock setup, so after_access is told whether this one
  // did.
  after_access(bus_.clock_setup_written());
}

// Narrow reads are served from the aligned word as in bus_read, but without a report.
std::uint64_t Machine::scs_read(std::uint32_t offset, unsigned size) {
  const bool events_ran = sync_time();
  // Asked for the aligned offset, because a byte read of a volatile register reads the whole
  // register.
  if (SystemControlSpace::read_is_volatile(offset & ~3u)) s_.detector.disturb(s_.cycles);
  s_.counted.access_outside_sram();
  const std::uint32_t value = scs_.read(offset & ~3u, s_.cycles);
  after_access(events_ran);
  update_stop_cycle();
  return (value >> (8 * (offset & 3u))) & size_mask(size);
}

void Machine::scs_write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  sync_time();
  s_.detector.disturb(s_.cycles);
  s_.counted.access_outside_sram();
  // Only aligned words are written; for anything else the time, detector and stop-cycle steps
  // around it still run.
  if (size != 4 || (offset & 3u) != 0) {
    diagnostics_.report(Severity::Unimplemented, "scs",
                        std::to_string(size) + "-byte write of " +
                            hex_upper(SystemControlSpace::kBase + offset) + ": dropped");
  } else {
    scs_.write(offset, value, s_.cycles);
    // A reset asked for by this write is handed to the bus at once, before after_access runs.
    if (scs_.take_reset_request()) bus_.request_system_reset();
  }
  after_access(true);
  update_stop_cycle();
}

// A store to SRAM, told before it is made: one that changes a byte disturbs the busy-wait
// detector.
void Machine::on_ram_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  watch(address, size, Access::Write);
  // Unsigned arithmetic: an address below kSramBase wraps to a huge offset, so the one comparison
  // below rejects both sides of SRAM.
  const std::uint32_t offset = address - kSramBase;
  if (offset >= kSramSize) return;
  if (s_.counted.recording()) s_.counted.on_sram_write(offset, size, value);
  // A store running past the end is compared only for its bytes inside: 4 bytes at kSramSize - 2
  // compare 2.
  const std::size_t n = std::min<std::size_t>(size, kSramSize - offset);
  // The memory still holds the old bytes here. The comparison takes the low bytes of `value`
  // first, which relies on a little-endian host. Storing the same value again leaves the detector
  // undisturbed.
  if (std::memcmp(memory_.sram().data() + offset, &value, n) != 0) s_.detector.disturb(s_.cycles);
}

void Machine::on_ram_read(std::uint32_t address, unsigned size) {
  watch(address, size, Access::Read);
  if (s_.counted.recording() && address - kSramBase < kSramSize) {
    s_.counted.on_sram_read(address - kSramBase);
  }
}

void Machine::sram_changed() {
  // Translations for all of SRAM go, whatever part was written.
  if (sram_code_) engine_.discard_translations(kSramBase, kSramBase + kSramSize);
}

// Called when an instruction fetch from SRAM fails while it is not yet mapped for code; the
// instruction is then tried again. The old mapping is removed before the same range is mapped anew
// onto memory_.sram().
void Machine::run_from_sram() {
  engine_.unmap(kSramBase, kSramSize);
  engine_.map_ram(kSramBase, memory_.sram(), Engine::RamUse::Code);
  // The callers test this flag first, so a later failed fetch from SRAM is taken as a fault
  // instead of remapping for ever.
  sram_mapped_for_code_ = true;
  // Loads are told too: watchpoints and the counted-loop detector need every one.
  engine_.hook_ram_reads(true);
}

std::uint64_t Machine::ppb_read(std::uint32_t address) {
  const bool events_ran = sync_time();
  s_.counted.access_outside_sram();
  access_reports_.report({5, address, 0, 4, s_.last_pc}, Severity::Unimplemented, "ppb", [&] {
    return "read of " + hex_upper(address) + ": this core peripheral is not modelled";
  });
  after_access(events_ran);
  // Reads as 0, and unlike ppb_write it does not disturb the busy-wait detector.
  return 0;
}

// The written value is not passed in: nothing is stored, the write is only reported.
void Machine::ppb_write(std::uint32_t address) {
  sync_time();
  s_.detector.disturb(s_.cycles);
  s_.counted.access_outside_sram();
  access_reports_.report({6, address, 0, 4, s_.last_pc}, Severity::Unimplemented, "ppb", [&] {
    return "write to " + hex_upper(address) + ": this core peripheral is not modelled";
  });
  after_access(true);
}

bool Machine::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  return memory_.read(address, out);
}

bool Machine::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes,
                           bool flash_too) {
  // Taken before the write, so that comparing it afterwards shows whether the flash contents were
  // touched.
  const std::uint64_t version = memory_.flash_version();
  // A refused write returns before any translation, timing or detector state is dropped.
  if (!memory_.write(address, bytes, flash_too)) return false;
  if (inside(address, bytes.size(), kSramBase, kSramSize)) sram_changed();
  if (memory_.flash_version() != version) {
    // Code translated or decoded from the old contents must go.
    engine_.discard_translations(kFlashBase, kFlashBase + kFlashSize);
    timing_.clear();
    fast_forward_.forget_code();
  }
  // Both loop detectors start afresh after any accepted write, since what they have observed may
  // rest on the old memory.
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  return true;
}

std::optional<std::uint32_t> Machine::peek_scs(std::uint32_t address) const {
  // The lower bound is tested first, as the subtraction after it would wrap for a smaller address.
  if (address < SystemControlSpace::kBase ||
      address - SystemControlSpace::kBase >= SystemControlSpace::kSize) {
    return std::nullopt;
  }
  // A copy takes the read, so that nothing the read changes (COUNTFLAG) reaches the core.
  SystemControlSpace copy = scs_;
  // The copy reports to this local object, so a peek adds nothing to the machine's own
  // diagnostics.
  Diagnostics quiet;
  copy.set_diagnostics(quiet);
  // Gives the whole aligned word as of the current cycle count; no time is synchronised and no
  // event runs.
  return copy.read((address - SystemControlSpace::kBase) & ~3u, s_.cycles);
}

static_assert(kPpbBase < SystemControlSpace::kBase);

}  // namespace velmo::sim
