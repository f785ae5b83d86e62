/*
 * Assembles the simulated board from device declarations and routes bus accesses to their register
 * blocks. Construction collects the devices, connects them, enters each block in a slot table and
 * resets everything. An access then looks up its slot, checks the block's clock and reset bits,
 * and hands the model an offset from the block's base. The models' state sits in s_, which state
 * and restore copy as a whole, while added devices are copied one by one.
 */
#include "board/board.h"

#include <stdexcept>
#include <string>

#include "board/wiring.h"
#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t kApbBase = 0x40000000;
constexpr std::uint32_t kApbSize = 0x80000;
constexpr std::uint32_t kApbSlot = 0x4000;  // each APB block has a 16 KB slot
static_assert(Board::kApbSlotSize == kApbSlot);
constexpr std::uint32_t kGpioSize = 4 * GpioPort::kStride;

// An empty path means no backing file; the EEPROM model is then given no initial contents.
std::optional<EepromFile> open_store(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  return EepromFile(file);
}

}  // namespace

// The initializer of s_ reads store_, so store_ has to be declared before s_ in the class: members
// are initialized in declaration order. The clock callbacks capture this and ask sysctl anew on
// each call, so they follow later clock changes.
Board::Board(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log,
             const BoardOptions& options)
    : diagnostics_(diagnostics),
      store_(open_store(options.eeprom_file)),
      s_{.sysctl = SystemControl(scheduler, diagnostics),
         .flash = FlashConfig(diagnostics),
         .iocon = Iocon(),
         .gpio = {GpioPort(0, scheduler, diagnostics, log),
                  GpioPort(1, scheduler, diagnostics, log),
                  GpioPort(2, scheduler, diagnostics, log),
                  GpioPort(3, scheduler, diagnostics, log)},
         .lcd = St7565Lcd(scheduler, diagnostics, log),
         .eeprom = Eeprom24xx(scheduler, store_ ? std::optional(store_->initial()) : std::nullopt),
         .eeprom_bus = I2cFaultInjector(s_.eeprom, options.fault),
         .i2c = I2cController(scheduler, diagnostics, log,
                              [this] { return s_.sysctl.system_clock_ticks(); }),
         .ssp = Ssp(scheduler, diagnostics, log, [this] { return s_.sysctl.ssp0_clock_ticks(); }),
         .refused = {},
         .left_out = {},
         .added = {}} {
  // The device list must be complete before wire and map_blocks walk it. The reset comes last,
  // once the blocks have been checked for missing models and the hooks are in place.
  devices_ = own_devices(options.lcd_connected);
  add_devices({scheduler, diagnostics, log, s_.sysctl, s_.iocon}, options.devices);
  wire();
  map_blocks();
  reset();
}

void Board::map_blocks() {
  static_assert(kApbSlots * kApbSlot == kApbSize);
  std::size_t count = 0;
  for (const DeviceDeclaration& device : devices_) count += device.blocks.size();
  // Growing the vector later would move the blocks and leave the slot table with dangling
  // pointers, hence the count beforehand.
  blocks_.reserve(count);  // slots_ points into it
  for (const DeviceDeclaration& device : devices_) {
    for (const RegisterBlock& b : device.blocks) {
      const std::size_t slot = slot_of(b.base);
      const std::uint32_t slot_size = slot < kApbSlots ? kApbSlot : GpioPort::kStride;
      const std::string where = std::string(device.name) + ": a block at " + hex(b.base, 8);
      // The kNoSlot test has to come first: it guards the indexing of slots_ below. A block may be
      // smaller than its slot, but must start where the slot starts, which lets find subtract the
      // base without wrapping.
      if (slot == kNoSlot || b.base % slot_size != 0 || b.size == 0 || b.size > slot_size) {
        throw std::invalid_argument(where + " must fill one APB slot or GPIO port from its start");
      }
      if (b.model == nullptr) throw std::invalid_argument(where + " has no model");
      if (slots_[slot] != nullptr) throw std::invalid_argument(where + " overlaps another");
      // The last field is the block's position in blocks_, taken before it is added; it also
      // selects the block's entry in State::refused.
      blocks_.push_back(
          {b.base, b.size, b.model, b.clock_bit, b.reset_bit, b.clock_setup, blocks_.size()});
      slots_[slot] = &blocks_.back();
    }
    // Checked here so that connect_interrupts can write through each line pointer without testing
    // it.
    for (const InterruptWire& wire : device.interrupts) {
      if (wire.irq >= InterruptLines::kCount || wire.line == nullptr) {
        throw std::invalid_argument(std::string(device.name) + ": no interrupt line " +
                                    std::to_string(wire.irq));
      }
    }
  }
  // slots_ points into blocks_: no block is added after this. Each block has its own slot, so
  // there are no more than State::refused holds.
  static_assert(kMaxBlocks == kNoSlot);
}

// Takes pins as a bit mask and looks at bits 0 to 11: 0x005 checks pins 0 and 2. It only reports,
// once for each pin whose IOCON function is not GPIO, and changes no state.
void Board::report_foreign_outputs(int port, std::uint32_t pins) {
  for (int pin = 0; pin < 12; ++pin) {
    const PinCode code = pin_code(port, pin);
    if (!((pins >> pin) & 1u) || s_.iocon.gpio_selected(code)) continue;
    diagnostics_.report(Severity::Violation, "gpio" + std::to_string(port),
                        pin_name(code) + " made a GPIO output while IOCON FUNC " +
                            std::to_string(s_.iocon.function(code).value_or(0)) +
                            " gives it to another function (GPIO is FUNC " +
                            std::to_string(Iocon::gpio_function(code)) +
                            "): the pin does not follow DIR");
  }
}

void Board::wire() {
  for (const DeviceDeclaration& device : devices_) {
    if (device.wire) device.wire();
  }
  // Several blocks may share a reset bit, so the search goes on after a match. The hook reads
  // blocks_ when called, which is why it can be set before map_blocks fills it.
  s_.sysctl.on_reset_asserted = [this](int bit) {
    for (const Block& block : blocks_) {
      if (block.reset_bit == bit) block.model->reset();
    }
  };
}

// These windows must match the ones slot_of accepts.
std::vector<DeviceBus::Range> Board::ranges() const {
  return {{kApbBase, kApbSize}, {GpioPort::kBase, kGpioSize}};
}

// APB slots come first, then the four GPIO ports. 0x40008010 lies 0x8010 past the APB base and
// falls in slot 2. An address below a base wraps to a large unsigned value, so a single comparison
// checks both ends of the window.
std::size_t Board::slot_of(std::uint32_t address) {
  if (address - kApbBase < kApbSize) return (address - kApbBase) / kApbSlot;
  if (address - GpioPort::kBase < kGpioSize) {
    return kApbSlots + (address - GpioPort::kBase) / GpioPort::kStride;
  }
  return kNoSlot;
}

const Board::Block* Board::find(std::uint32_t address) const {
  // One look into the slot table: every block fills its APB slot or its GPIO port.
  const std::size_t slot = slot_of(address);
  if (slot == kNoSlot) return nullptr;
  const Block* block = slots_[slot];
  // An address in the slot but past the block's size belongs to no block.
  return block != nullptr && address - block->base < block->size ? block : nullptr;
}

// Passing null for why skips building the text. The clock is tested first, so a block both
// unclocked and held in reset is reported as unclocked.
bool Board::clocked(const Block& block, std::string* why) const {
  if (block.clock_bit != kAlwaysClocked && !s_.sysctl.clock_enabled(block.clock_bit)) {
    if (why)
      *why = "with its clock off (SYSAHBCLKCTRL bit " + std::to_string(block.clock_bit) + ")";
    return false;
  }
  if (block.reset_bit != kNoReset && s_.sysctl.held_in_reset(block.reset_bit)) {
    if (why) {
      *why = "while it is held in reset (PRESETCTRL bit " + std::to_string(block.reset_bit) + ")";
    }
    return false;
  }
  return true;
}

// Reports a refusal once per block and reason instead of at every access: 100 reads of an
// unclocked block give one violation. A successful access clears the remembered reason, so a
// refusal after it is reported again.
bool Board::accessible_slow(const Block& block, std::uint32_t address) {
  std::string& refused = s_.refused[block.index];
  if (clocked(block, nullptr)) {
    if (!refused.empty()) refused.clear();
    return true;
  }
  std::string why;
  (void)clocked(block, &why);
  if (refused != why) {
    refused = why;
    diagnostics_.report(
        Severity::Violation, std::string(block.model->name()),
        "access to " + describe(address) + " " + why + "; reads give 0, writes are dropped");
  }
  return false;
}

std::optional<std::uint32_t> Board::read(std::uint32_t address) {
  bool side_effect = false;
  return read_noting_effect(address, side_effect);
}

// The run loop's read: one lookup for the value and whether reading it had an effect.
std::optional<std::uint32_t> Board::read_noting_effect(std::uint32_t address, bool& side_effect) {
  const Block* block = find(address);
  if (block == nullptr) {
    // With no block there, the left-out blocks may still answer with 0; nullopt means that nothing
    // claimed the address.
    side_effect = false;
    if (unclaimed(address) && s_.left_out.read(address, diagnostics_)) return 0u;
    return std::nullopt;
  }
  // Asked before the read, which may itself change the model's state. The flag is set even if the
  // access is then refused and gives 0.
  side_effect = block->model->read_has_side_effect(address - block->base);
  if (!accessible(*block, address)) return 0u;
  return block->model->read(address - block->base);
}

bool Board::write(std::uint32_t address, std::uint32_t value) {
  const Block* block = find(address);
  if (block == nullptr)
    return unclaimed(address) && s_.left_out.write(address, value, diagnostics_);
  // A refused write still counts as claimed: the block exists, and the value is dropped.
  if (!accessible(*block, address)) return true;
  const bool claimed = block->model->write(address - block->base, value);
  if (block->clock_setup) {
    // The clock or the flash access time may have changed.
    s_.flash.check(s_.sysctl.system_clock_hz());
    clock_setup_written_ = true;
  }
  return claimed;
}

// Leaves no trace: it reports nothing and does not touch the remembered refusals. Unlike read, it
// gives nullopt for left-out blocks.
std::optional<std::uint32_t> Board::peek(std::uint32_t address) const {
  const Block* block = find(address);
  if (block == nullptr) return std::nullopt;
  if (!clocked(*block, nullptr)) return 0u;
  return block->model->peek(address - block->base);
}

bool Board::read_has_side_effect(std::uint32_t address) const {
  const Block* block = find(address);
  return block != nullptr && block->model->read_has_side_effect(address - block->base);
}

std::string Board::describe(std::uint32_t address) const {
  const Block* block = find(address);
  if (block == nullptr) {
    std::string left_out = unclaimed(address) ? LeftOutBlocks::describe(address) : "";
    return left_out.empty() ? hex(address, 8) + " (no block)" : left_out;
  }
  return std::string(block->model->name()) + " + " + hex(address - block->base, 3);
}

Ticks Board::core_cycle_ticks() const { return s_.sysctl.system_clock_ticks(); }

// A device's own reset replaces the reset of its blocks, so it has to cover them itself.
void Board::reset() {
  for (const DeviceDeclaration& device : devices_) {
    if (device.reset) {
      device.reset();
      continue;
    }
    for (const RegisterBlock& block : device.blocks) block.model->reset();
  }
  // Forgetting the reasons lets the first refused access after a reset be reported again.
  for (std::string& refused : s_.refused) refused.clear();
  s_.left_out.reset();
}

// The live s_.added stays empty; copies of the added devices exist only in the returned state, in
// the order of added_, which restore relies on.
Board::State Board::state() const {
  State state = s_;
  for (const auto& device : added_) state.added.push_back(device->copy());
  return state;
}

void Board::restore(const State& state) {
  // Checked before anything is assigned, so a mismatch leaves the board unchanged.
  if (state.added.size() != added_.size()) {
    throw std::invalid_argument("the board state was taken of another board");
  }
  s_ = state;
  // The assignment also brought over the saved device copies. They are dropped here, and each
  // added device takes its state from the saved one instead.
  s_.added.clear();
  for (std::size_t i = 0; i < added_.size(); ++i) added_[i]->restore(*state.added[i]);
}

void Board::connect_interrupts(InterruptLines& lines) {
  for (const DeviceDeclaration& device : devices_) {
    for (const InterruptWire& wire : device.interrupts) *wire.line = InterruptLine(lines, wire.irq);
  }
}

void Board::finish() { s_.eeprom.finish(); }

// Lit only while the pin is driven and high; a high level on a pin that is not driven does not
// count.
bool Board::led() const {
  const GpioPort& port = s_.gpio[static_cast<std::size_t>(pin_port(kPinLed))];
  const int pin = pin_number(kPinLed);
  return port.driven(pin) && port.level(pin);
}

}  // namespace velmo::sim
