#pragma once
// How a device declares itself to the board, in one place: its register blocks (where they sit,
// the SYSAHBCLKCTRL clock bit and the PRESETCTRL reset bit each obeys), its interrupt lines with
// the NVIC numbers of the user manual's Table 66, its pins' wiring, and what a chip reset does
// to it. The board maps, gates, resets and connects the declared devices and names none of them;
// the bus log's channels a device logs to are declared in the log (models/bus-log.h,
// board/bus-channels.h).
//
// A block of the chip is a BoardDevice made by a factory next to its model (ModelDevice below
// does the copying), and one line in the board's list of chip blocks (board/devices.cpp). A
// device built elsewhere, such as a test's, comes in through BoardOptions::devices alike. The
// system control, the flash configuration, IOCON, the GPIO ports, I2C, SSP0 and the two parts on
// the board's buses are the board's own: the others are built on them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/iocon.h"
#include "models/peripheral.h"
#include "models/system-control.h"

namespace velmo::sim {

inline constexpr int kAlwaysClocked = -1;  // a block without a SYSAHBCLKCTRL bit
inline constexpr int kNoReset = -1;        // a block without a PRESETCTRL bit
// The room of each block on the APB (UM10375 Table 3: 16 KB each).
inline constexpr std::uint32_t kApbSlotSize = 0x4000;

struct RegisterBlock {
  std::uint32_t base;  // at the start of its 16 KB APB slot or of a GPIO port
  std::uint32_t size;  // no more than the slot
  Peripheral* model;
  int clock_bit = kAlwaysClocked;
  int reset_bit = kNoReset;
  // A write may change the system clock or the flash access time: the run loop asks again.
  bool clock_setup = false;
};

struct InterruptWire {
  unsigned irq;  // the NVIC's external interrupt number, below InterruptLines::kCount
  InterruptLine* line;
};

struct DeviceDeclaration {
  std::string_view name;
  std::vector<RegisterBlock> blocks = {};
  std::vector<InterruptWire> interrupts = {};
  // What a chip reset does; empty: every block's model resets. A part of its own on the board
  // (the LCD, the EEPROM) declares what it keeps.
  std::function<void()> reset = {};
  // Connects the device's pins to what the board has on them (board/wiring.h): called once,
  // when every device is built.
  std::function<void()> wire = {};
  // The bus log channels the device declares when it first logs (RecordFormat::name()), so
  // that the trace filter knows them before a run.
  std::vector<std::string_view> channels = {};
};

// A device beyond the board's own table, owned by the board.
class BoardDevice {
 public:
  virtual ~BoardDevice() = default;
  // Called once, when the board is built; the pointers in it stay valid for the board's life.
  virtual DeviceDeclaration declare() = 0;
  // For the board's snapshots: a copy of the device, and the device set back to such a copy.
  virtual std::unique_ptr<BoardDevice> copy() const = 0;
  virtual void restore(const BoardDevice& copy) = 0;
};

// copy() and restore() of a device whose state is its copyable value.
template <typename Device>
class CopyableDevice : public BoardDevice {
 public:
  std::unique_ptr<BoardDevice> copy() const override {
    return std::make_unique<Device>(static_cast<const Device&>(*this));
  }
  void restore(const BoardDevice& copy) override {
    static_cast<Device&>(*this) = dynamic_cast<const Device&>(copy);
  }
};

// What a device is built with: the simulation's services and what the chip gives its blocks.
// The references stay valid for the board's life.
struct DeviceContext {
  Scheduler& scheduler;
  Diagnostics& diagnostics;
  BusLog& log;
  // The clocks, dividers and peripheral resets a block runs from.
  const SystemControl& sysctl;
  // The function each pin is given.
  const Iocon& iocon;
};
using DeviceFactory = std::function<std::unique_ptr<BoardDevice>(const DeviceContext&)>;

// A device whose state is one model's value: the model, and how it declares itself with what
// the chip gives it. A snapshot copies the model; a restore assigns it back in place, so the
// pointers in the declaration stay valid.
template <typename Model>
class ModelDevice final : public BoardDevice {
 public:
  using Declare = DeviceDeclaration (*)(Model& model, const DeviceContext& chip);
  ModelDevice(Model model, Declare declare, const DeviceContext& chip)
      : model_(std::move(model)), declare_(declare), chip_(chip) {}

  DeviceDeclaration declare() override { return declare_(model_, chip_); }
  std::unique_ptr<BoardDevice> copy() const override {
    return std::make_unique<ModelDevice>(*this);
  }
  void restore(const BoardDevice& copy) override {
    model_ = dynamic_cast<const ModelDevice&>(copy).model_;
  }

 private:
  Model model_;
  Declare declare_;
  DeviceContext chip_;
};

}  // namespace velmo::sim
