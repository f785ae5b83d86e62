#include "board/board.h"

#include <string>

#include "models/gpio.h"
#include "models/i2c-controller.h"
#include "models/iocon.h"
#include "models/ssp.h"
#include "models/st7565-lcd.h"
#include "models/system-control.h"
#include "models/text.h"

namespace velmo::sim {

namespace {

// SYSAHBCLKCTRL and PRESETCTRL bits.
constexpr int kClockI2c = 5;
constexpr int kClockGpio = 6;
constexpr int kClockSsp0 = 11;
constexpr int kClockIocon = 16;
constexpr int kResetSsp0 = 0;
constexpr int kResetI2c = 1;
constexpr int kNone = -1;

constexpr std::uint32_t kApbBase = 0x40000000;
constexpr std::uint32_t kApbSize = 0x80000;
constexpr std::uint32_t kApbSlot = 0x4000;  // each APB block has a 16 KB slot
constexpr std::uint32_t kGpioSize = 4 * GpioPort::kStride;

// The board's pins.
constexpr PinCode kLed = 0x30;
constexpr int kLcdA0 = 8;  // port 1
constexpr int kLcdCs = 9;
constexpr int kLcdReset = 10;

}  // namespace

struct Board::Block {
  std::uint32_t base;
  std::uint32_t size;
  Peripheral* model;
  int clock_bit;  // SYSAHBCLKCTRL bit, kNone: always clocked
  int reset_bit;  // PRESETCTRL bit, kNone: no peripheral reset
  // Why the last gated access was refused: reported once until the reason changes.
  mutable std::string refused;
};

Board::Board(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log,
             const BoardOptions& options)
    : scheduler_(scheduler), diagnostics_(diagnostics), log_(log) {
  sysctl_ = std::make_unique<SystemControl>(scheduler, diagnostics);
  iocon_ = std::make_unique<Iocon>();
  for (int port = 0; port < 4; ++port) {
    gpio_[port] = std::make_unique<GpioPort>(port, scheduler, diagnostics, log);
  }
  lcd_ = std::make_unique<St7565Lcd>(scheduler, diagnostics, log);
  eeprom_ =
      std::make_unique<Eeprom24xx>(scheduler, diagnostics, options.eeprom_file, options.fault);
  i2c_ = std::make_unique<I2cController>(scheduler, diagnostics, log,
                                         [this] { return sysctl_->system_clock_ticks(); });
  ssp_ = std::make_unique<Ssp>(scheduler, diagnostics, log,
                               [this] { return sysctl_->ssp0_clock_ticks(); });

  // Wiring.
  gpio_[1]->on_change = [this](int pin, bool level) {
    if (pin == kLcdA0) lcd_->set_a0(level);
    if (pin == kLcdCs) lcd_->set_cs(level);
    if (pin == kLcdReset) lcd_->set_reset(level);
  };
  ssp_->attach(*lcd_);
  ssp_->pins_routed = [this] {
    return iocon_->function(0x09) == 1u && iocon_->function(0x0A) == 2u && iocon_->sckloc() == 0;
  };
  i2c_->attach(*eeprom_);
  i2c_->pins_routed = [this] {
    return iocon_->function(0x04) == 1u && iocon_->function(0x05) == 1u;
  };
  sysctl_->on_reset_asserted = [this](int bit) {
    if (bit == kResetSsp0) ssp_->reset();
    if (bit == kResetI2c) i2c_->reset();
  };

  // The address map.
  blocks_ = {
      {I2cController::kBase, kApbSlot, i2c_.get(), kClockI2c, kResetI2c, {}},
      {Ssp::kBase, kApbSlot, ssp_.get(), kClockSsp0, kResetSsp0, {}},
      {Iocon::kBase, kApbSlot, iocon_.get(), kClockIocon, kNone, {}},
      {SystemControl::kBase, kApbSlot, sysctl_.get(), kNone, kNone, {}},
  };
  for (int port = 0; port < 4; ++port) {
    blocks_.push_back({GpioPort::kBase + static_cast<std::uint32_t>(port) * GpioPort::kStride,
                       GpioPort::kStride,
                       gpio_[port].get(),
                       kClockGpio,
                       kNone,
                       {}});
  }
  reset();
}

Board::~Board() = default;

std::vector<MappedRange> Board::mapped_ranges() const {
  return {{kApbBase, kApbSize}, {GpioPort::kBase, kGpioSize}};
}

const Board::Block* Board::find(std::uint32_t address) const {
  for (const Block& block : blocks_) {
    if (address >= block.base && address - block.base < block.size) return &block;
  }
  return nullptr;
}

bool Board::accessible(const Block& block, std::uint32_t address) {
  std::string why;
  if (block.clock_bit != kNone && !sysctl_->clock_enabled(block.clock_bit)) {
    why = "with its clock off (SYSAHBCLKCTRL bit " + std::to_string(block.clock_bit) + ")";
  } else if (block.reset_bit != kNone && sysctl_->held_in_reset(block.reset_bit)) {
    why = "while it is held in reset (PRESETCTRL bit " + std::to_string(block.reset_bit) + ")";
  }
  if (why.empty()) {
    block.refused.clear();
    return true;
  }
  if (block.refused != why) {
    block.refused = why;
    diagnostics_.report(
        Severity::Violation, std::string(block.model->name()),
        "access to " + describe(address) + " " + why + "; reads give 0, writes are dropped");
  }
  return false;
}

std::optional<std::uint32_t> Board::read(std::uint32_t address) {
  const Block* block = find(address);
  if (block == nullptr) return std::nullopt;
  if (!accessible(*block, address)) return 0u;
  return block->model->read(address - block->base);
}

bool Board::write(std::uint32_t address, std::uint32_t value) {
  const Block* block = find(address);
  if (block == nullptr) return false;
  if (!accessible(*block, address)) return true;
  return block->model->write(address - block->base, value);
}

bool Board::read_has_side_effect(std::uint32_t address) const {
  const Block* block = find(address);
  return block != nullptr && block->model->read_has_side_effect(address - block->base);
}

std::string Board::describe(std::uint32_t address) const {
  const Block* block = find(address);
  if (block == nullptr) return hex(address, 8) + " (no block)";
  return std::string(block->model->name()) + " + " + hex(address - block->base, 3);
}

Ticks Board::core_cycle_ticks() const { return sysctl_->system_clock_ticks(); }

void Board::reset() {
  sysctl_->reset();
  iocon_->reset();
  i2c_->reset();
  ssp_->reset();
  for (auto& port : gpio_) port->reset();
  eeprom_->board_reset();
  for (Block& block : blocks_) block.refused.clear();
}

PanelImage Board::panel() const { return lcd_->panel(); }

bool Board::led() const {
  const GpioPort& port = *gpio_[kLed >> 4];
  const int pin = kLed & 0xF;
  return port.driven(pin) && port.level(pin);
}

Eeprom24xx::Memory& Board::eeprom() { return eeprom_->memory(); }

}  // namespace velmo::sim
