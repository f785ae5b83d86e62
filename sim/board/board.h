#pragma once
// The velmo1343 board as the emulated core sees it: which model sits at which address, the block
// clock (SYSAHBCLKCTRL) and peripheral reset (PRESETCTRL) bits that gate each block, and what is
// wired to what:
//   GPIO P1_8, P1_9, P1_10 -> the LCD controller's A0, CS and RESET lines
//   SSP0 (P0_8 MISO, P0_9 MOSI, P0_10 SCK) -> the LCD controller's serial input (MISO undriven)
//   I2C (P0_4 SCL, P0_5 SDA) -> the serial EEPROM at device address 0x50
//   GPIO P3_0 -> the LED (lit when driven high)
// The core's own registers (SysTick, SHCSR, NVIC) are not here: the core maps them itself.
//
// Accesses are 32-bit and word aligned. An access to a block whose clock is off, or which is held
// in reset, is reported as a violation; the read then gives 0 and the write is dropped, and the
// access still counts as claimed. An address that no model claims gives nullopt / false: the
// caller reports it with the PC.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bus-log.h"
#include "core/diagnostics.h"
#include "core/panel.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "models/eeprom-24xx.h"

namespace velmo::sim {

class SystemControl;
class Iocon;
class GpioPort;
class I2cController;
class Ssp;
class St7565Lcd;
class Peripheral;

struct BoardOptions {
  std::filesystem::path eeprom_file;  // empty: contents in memory only, erased at start
  EepromFault fault;
};

struct MappedRange {
  std::uint32_t base;  // 4 KB aligned
  std::uint32_t size;  // a multiple of 4 KB
};

class Board {
 public:
  // Throws std::runtime_error with a one-line message when the EEPROM file is refused.
  Board(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log, const BoardOptions& options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The address ranges to map for the models: the whole APB peripheral area and the GPIO ports,
  // so that an access to a block without a model still arrives here and is reported.
  std::vector<MappedRange> mapped_ranges() const;

  std::optional<std::uint32_t> read(std::uint32_t address);
  bool write(std::uint32_t address, std::uint32_t value);
  bool read_has_side_effect(std::uint32_t address) const;
  // "i2c + 0x004", or "no block" : for reports about an address.
  std::string describe(std::uint32_t address) const;

  // Ticks per cycle of the system clock that runs the core: 6 at the 12 MHz RC oscillator, 1 at
  // 72 MHz. SysTick counts these cycles.
  Ticks core_cycle_ticks() const;

  // Chip reset: every on-chip block returns to its reset state and the GPIO pins to inputs (so
  // the LCD's lines float high). The LCD controller and the EEPROM are parts of their own: they
  // keep their state and contents (an EEPROM write cycle under way completes).
  void reset();

  PanelImage panel() const;
  bool led() const;  // P3_0 driven high
  // Back door to the EEPROM's 256 bytes for tests: preload and read.
  Eeprom24xx::Memory& eeprom();

  SystemControl& system_control() { return *sysctl_; }
  Iocon& iocon() { return *iocon_; }
  GpioPort& gpio(int port) { return *gpio_[static_cast<std::size_t>(port)]; }
  I2cController& i2c() { return *i2c_; }
  Eeprom24xx& eeprom_device() { return *eeprom_; }
  Ssp& ssp0() { return *ssp_; }
  St7565Lcd& lcd() { return *lcd_; }

 private:
  struct Block;
  const Block* find(std::uint32_t address) const;
  bool accessible(const Block& block, std::uint32_t address);

  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  BusLog& log_;
  std::unique_ptr<SystemControl> sysctl_;
  std::unique_ptr<Iocon> iocon_;
  std::unique_ptr<GpioPort> gpio_[4];
  std::unique_ptr<St7565Lcd> lcd_;
  std::unique_ptr<Eeprom24xx> eeprom_;
  std::unique_ptr<I2cController> i2c_;
  std::unique_ptr<Ssp> ssp_;
  std::vector<Block> blocks_;
};

}  // namespace velmo::sim
