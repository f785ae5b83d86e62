#pragma once
// The velmo1343 board as the emulated core sees it: the devices it is made of, each declared once
// (models/device.h: its blocks, the block clock (SYSAHBCLKCTRL) and peripheral reset (PRESETCTRL)
// bits that gate them, its interrupt lines; the list is board/devices.cpp), and what is wired
// to what (board/wiring.h). The core's own registers (SysTick, SHCSR, NVIC) are not here: the
// core maps them itself.
//
// Accesses are 32-bit and word aligned. An access to a block whose clock is off, or which is held
// in reset, is reported as a violation; the read then gives 0 and the write is dropped, and the
// access still counts as claimed. An address that no model claims gives nullopt / false: the
// caller reports it with the PC.
//
// The EEPROM is three parts: the 24xx device, the file that keeps its contents between runs, and
// the fault injector between it and the bus.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "board/left-out-blocks.h"
#include "core/device-bus.h"
#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "host/eeprom-file.h"
#include "models/bus-log.h"
#include "models/device.h"
#include "models/eeprom-24xx.h"
#include "models/flash-config.h"
#include "models/gpio.h"
#include "models/i2c-controller.h"
#include "models/i2c-fault.h"
#include "models/iocon.h"
#include "models/panel.h"
#include "models/ssp.h"
#include "models/st7565-lcd.h"
#include "models/system-control.h"

namespace velmo::sim {

// The file store keeps the part's bytes as they are, one for one.
static_assert(std::is_same_v<EepromFile::Memory, Eeprom24xx::Memory>);

struct BoardOptions {
  std::filesystem::path eeprom_file;  // empty: contents in memory only, erased at start
  I2cFault fault;
  // False: the LCD module is not plugged in. SSP0 and the three control pins then drive
  // nothing (MISO still reads 0xFF) and the panel stays blank.
  bool lcd_connected = true;
  // Devices beyond the chip's, mapped, reset and connected like them (models/device.h).
  std::vector<DeviceFactory> devices = {};
};

class Board final : public DeviceBus {
 public:
  static constexpr std::uint32_t kApbSlotSize = velmo::sim::kApbSlotSize;
  // Each block fills one of the 32 APB slots or one of the four GPIO ports.
  static constexpr std::size_t kMaxBlocks = 36;

  // Every model's state: what a snapshot of the board holds. Copies of the models of this board;
  // only a board can take back its own state.
  struct State {
    SystemControl sysctl;
    FlashConfig flash;
    Iocon iocon;
    std::array<GpioPort, 4> gpio;
    St7565Lcd lcd;
    Eeprom24xx eeprom;
    I2cFaultInjector eeprom_bus;
    I2cController i2c;
    Ssp ssp;
    // Why the last gated access to each block was refused: reported once until it changes.
    std::array<std::string, kMaxBlocks> refused;
    // The chip's blocks that no device claims, each reported at its first access.
    LeftOutBlocks left_out;
    // Copies of the devices made by factories: the chip's list, then BoardOptions::devices.
    std::vector<std::shared_ptr<const BoardDevice>> added;
  };

  // Throws std::runtime_error with a one-line message when the EEPROM file is refused, and
  // std::invalid_argument when a device's declaration does not fit the address map.
  Board(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log, const BoardOptions& options);
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The address ranges to map for the models: the whole APB peripheral area and the GPIO ports,
  // so that an access to a block without a model still arrives here and is reported.
  std::vector<Range> ranges() const override;

  std::optional<std::uint32_t> read(std::uint32_t address) override;
  std::optional<std::uint32_t> read_noting_effect(std::uint32_t address,
                                                  bool& side_effect) override;
  bool write(std::uint32_t address, std::uint32_t value) override;
  bool read_has_side_effect(std::uint32_t address) const override;
  // A debugger's read: the register's value with no effect on the model and nothing reported;
  // a gated block reads 0. nullopt where no register is.
  std::optional<std::uint32_t> peek(std::uint32_t address) const;
  // "i2c + 0x004", or "no block" : for reports about an address.
  std::string describe(std::uint32_t address) const override;

  // Ticks per cycle of the system clock that runs the core: 6 at the 12 MHz RC oscillator, 1 at
  // 72 MHz. SysTick counts these cycles.
  Ticks core_cycle_ticks() const override;
  // True when the system control or the flash configuration was written since the last call.
  bool clock_setup_written() override { return std::exchange(clock_setup_written_, false); }
  // Wait states of a flash fetch that the prefetch does not hide, as FLASHCFG stands.
  unsigned flash_wait_states() const override { return s_.flash.wait_states(); }

  // Chip reset: every on-chip block returns to its reset state and the GPIO pins to inputs (so
  // the LCD's lines float high). The LCD controller and the EEPROM are parts of their own: they
  // keep their state and contents (an EEPROM write cycle under way completes).
  void reset();
  // The run ends: an EEPROM write cycle under way completes and reaches the file.
  void finish();
  // The board loses its supply: the EEPROM's write cycle under way is cut short (see
  // models/eeprom-24xx.h; `seed` draws the bits of a cycle cut in its middle). A reset follows.
  void power_cut(std::uint64_t seed) { s_.eeprom.power_cut(seed); }

  State state() const;
  void restore(const State& state);

  // The NVIC's lines, handed to every declared device's interrupt line.
  void connect_interrupts(InterruptLines& lines) override;
  // Every device as it declared itself: the board's own, the chip's list, then
  // BoardOptions::devices.
  const std::vector<DeviceDeclaration>& devices() const { return devices_; }

  PanelImage panel() const { return s_.lcd.panel(); }
  bool led() const;  // P3_0 driven high
  // Back door to the EEPROM's 256 bytes for tests and debuggers: preload and read.
  Eeprom24xx::Memory& eeprom() { return s_.eeprom.memory(); }
  // Writes the EEPROM's contents as they stand to its file (through the store that holds the
  // file's lock); why it could not, or empty. Nothing to do without a file.
  std::string save_eeprom() {
    if (!store_) return {};
    return store_->save(s_.eeprom.memory()) ? std::string() : store_->error();
  }
  // Why the EEPROM file could not be written; empty while all went well.
  std::string eeprom_save_error() const { return store_ ? store_->error() : std::string(); }
  const I2cFault& eeprom_fault() const { return s_.eeprom_bus.fault(); }
  void set_eeprom_fault(const I2cFault& fault) { s_.eeprom_bus.set_fault(fault); }

  SystemControl& system_control() { return s_.sysctl; }
  FlashConfig& flash_config() { return s_.flash; }
  Iocon& iocon() { return s_.iocon; }
  GpioPort& gpio(int port) { return s_.gpio[static_cast<std::size_t>(port)]; }
  I2cController& i2c() { return s_.i2c; }
  Eeprom24xx& eeprom_device() { return s_.eeprom; }
  Ssp& ssp0() { return s_.ssp; }
  St7565Lcd& lcd() { return s_.lcd; }
  // The model of the device that declared itself as `name` (its first block's), for tests and
  // the door; throws std::out_of_range when no device of that name has a Model.
  template <typename Model>
  Model& device(std::string_view name) {
    for (const DeviceDeclaration& device : devices_) {
      if (device.name != name || device.blocks.empty()) continue;
      if (auto* model = dynamic_cast<Model*>(device.blocks.front().model)) return *model;
    }
    throw std::out_of_range("the board has no device " + std::string(name) + " of that kind");
  }

 private:
  static constexpr std::size_t kApbSlots = 32;  // 512 KB of APB in 16 KB slots
  static constexpr std::size_t kGpioPorts = 4;
  struct Block {
    std::uint32_t base;
    std::uint32_t size;
    Peripheral* model;
    int clock_bit;  // SYSAHBCLKCTRL bit, kAlwaysClocked: none
    int reset_bit;  // PRESETCTRL bit, kNoReset: none
    bool clock_setup;
    std::size_t index;  // in blocks_ and in State::refused
  };
  static constexpr std::size_t kNoSlot = kApbSlots + kGpioPorts;
  // The slot of `address` in slots_, kNoSlot outside the APB and the GPIO ports.
  static std::size_t slot_of(std::uint32_t address);
  // No device has a block in the slot of `address`, which the chip's map may name
  // (board/left-out-blocks.h).
  bool unclaimed(std::uint32_t address) const {
    const std::size_t slot = slot_of(address);
    return slot != kNoSlot && slots_[slot] == nullptr;
  }
  const Block* find(std::uint32_t address) const;
  bool clocked(const Block& block, std::string* why) const;
  // Clocked and out of reset, and reported as refused last time it was not: the common case,
  // inline; the rest (the report) in accessible_slow().
  bool accessible(const Block& block, std::uint32_t address) {
    const bool clock_on =
        block.clock_bit == kAlwaysClocked || s_.sysctl.clock_enabled(block.clock_bit);
    const bool out_of_reset =
        block.reset_bit == kNoReset || !s_.sysctl.held_in_reset(block.reset_bit);
    if (clock_on && out_of_reset && s_.refused[block.index].empty()) [[likely]]
      return true;
    return accessible_slow(block, address);
  }
  bool accessible_slow(const Block& block, std::uint32_t address);
  // Connects every declared device's pins, and the gating of blocks held in reset.
  void wire();
  // The GPIO check of the wiring: `pins` of `port` made outputs while IOCON gives them to
  // another function.
  void report_foreign_outputs(int port, std::uint32_t pins);
  // The board's own devices (board/devices.cpp).
  std::vector<DeviceDeclaration> own_devices(bool lcd_connected);
  // Builds the chip's other blocks (board/devices.cpp) and the options' devices, and declares
  // them after the board's own.
  void add_devices(const DeviceContext& context, const std::vector<DeviceFactory>& extra);
  // Maps the blocks of every declared device; throws std::invalid_argument for one that does
  // not fit.
  void map_blocks();

  Diagnostics& diagnostics_;
  std::optional<EepromFile> store_;
  State s_;
  std::vector<std::unique_ptr<BoardDevice>> added_;
  std::vector<DeviceDeclaration> devices_;
  std::vector<Block> blocks_;
  // The block in each 16 KB APB slot and each GPIO port, by slot (APB first): into blocks_,
  // which never changes after construction. nullptr where no block is.
  std::array<const Block*, kNoSlot> slots_{};
  bool clock_setup_written_ = true;
};

}  // namespace velmo::sim
