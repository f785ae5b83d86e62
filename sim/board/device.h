#pragma once
// How a device declares itself to the board, in one place: its register blocks (where they sit,
// the SYSAHBCLKCTRL clock bit and the PRESETCTRL reset bit each obeys), its interrupt lines with
// the NVIC numbers of the user manual's Table 66, its pins' wiring, and what a chip reset does
// to it. The board
// maps, gates, resets and connects the declared devices and names none of them; the bus log's
// channels a device logs to are declared in the log (models/bus-log.h, board/bus-channels.h).
//
// A block of the chip is one entry in the board's table (board/devices.cpp). A device built
// elsewhere, such as a test's, comes in through BoardOptions::devices as a BoardDevice.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/peripheral.h"

namespace velmo::sim {

inline constexpr int kAlwaysClocked = -1;  // a block without a SYSAHBCLKCTRL bit
inline constexpr int kNoReset = -1;        // a block without a PRESETCTRL bit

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

// What a device is built with.
struct DeviceContext {
  Scheduler& scheduler;
  Diagnostics& diagnostics;
  BusLog& log;
};
using DeviceFactory = std::function<std::unique_ptr<BoardDevice>(const DeviceContext&)>;

}  // namespace velmo::sim
