#pragma once
// The LPC1343's I2C controller (0x40000000) as a bus master, and the bus it drives.
//
// Modelled: CONSET, STAT, DAT, SCLH, SCLL and CONCLR; the master transmitter and receiver status
// codes (0x08 START, 0x10 repeated START, 0x18/0x20 SLA+W ACK/NACK, 0x28/0x30 data ACK/NACK,
// 0x40/0x48 SLA+R ACK/NACK, 0x50/0x58 data received with/without ACK, 0xF8 while a step is under
// way or the bus is idle). Each step takes its bus time and sets SI when it is done:
//   START from idle      SCLH               (SDA falls at once, SCL falls after SCLH)
//   repeated START       SCLL + 2 × SCLH    (SCL low, high with SDA high, SDA falls, SCL falls)
//   byte (8 bits + ACK)  9 × (SCLL + SCLH)
//   STOP                 SCLL + SCLH        (then the bus is free; STO clears)
// all counted in cycles of the peripheral (system) clock.
//
// ASSUMPTION, when the control bits are sampled: the controller picks its next step from STA,
// STO, AA and DAT at the end of the SCL low period that follows the clearing of SI (one SCLL
// later), not at the store that cleared SI. The manual says only that the next bus action, as
// CONSET and DAT then stand, starts when software clears SI (UM10375 §13.8.1, §13.11), and its
// own example sets STA, STO and AA first and clears SI last (§13.12); at what clock the hardware
// looks at the bits after SI is cleared it does not say, and no other source was found. What
// rests on this choice: a bit set just after SI was cleared still counts for the step that the
// clearing released. The firmware's i2c_start clears SI and only then sets STA; as the repeated
// START of the EEPROM's random read (after the word address, in state 0x28) it works here
// because STA comes within SCLL of the clear. On a controller that samples STA at the clear
// itself the bus would instead see the word address sent again (DAT unchanged) and no repeated
// START. AA for a received byte and STO before a STOP are set before SI is cleared by the
// firmware, so those steps do not depend on it. (tests/sim/i2c_controller_test.cpp,
// RandomReadWithRepeatedStartInTheFirmwaresOrder, drives that order.)
//
// A step that the state has no entry for (SI cleared in 0x48 or 0x58 with neither STA nor STO)
// leaves the controller holding the bus until STA or STO is set.
// Devices answer at the end of each step through I2cTarget; an address that no device
// acknowledges reads as NACK and an undriven data byte as 0xFF.
//
// Reported: DAT written while SI is clear, SCLH or SCLL below 4, I2EN cleared in the middle of a
// transfer, the SCL/SDA pins not given to the block or not in standard/fast-mode I2C (IOCON
// I2CMODE 0) at a START, a write to STAT, a read of CONCLR, CONSET's reserved bits 1:0 written
// with 1 (the manual says not to write 1 there, UM Table 217). Noted once: a write of CONCLR's
// reserved bits 4 or 7. The manual marks them reserved without asking for 0 (UM Table 224; bit 4
// is where an STO clear would be, and there is none), the bits have no effect, and the
// firmware's own CONCLR writes (0x38 when a transfer step is released) set bit 4: worth
// knowing, not a fault.
//
// Line faults (a device's I2cTarget::line_fault(), e.g. the fault injector), as the real
// controller handles them (UM10375 Tables 233-234, 239, §13.8.1,
// §13.11.5):
//   bus error (an illegal START or STOP inside a byte): SI is set with status 0x00; the block
//     becomes a not-addressed slave and lets go of both lines. Software is to set STO and clear
//     SI: STO then clears without a STOP on the bus and the controller is idle.
//   arbitration lost (another master won a bit): SI is set with status 0x38 and the lines are
//     let go. SI cleared with STA clear: the block becomes a not-addressed slave (idle; a set
//     STO only clears, with no STOP on the bus); with STA set: a START once the bus is free.
//   SDA held low by a part (I2cTarget::holds_sda_low()): the bus is never free, so STA waits for
//     ever: no START is sent, SI stays clear and STAT reads 0xF8. The controller has no timeout
//     of its own (UM §13.11.6.4); clearing STA abandons the wait.
//
// Left out: slave and monitor modes (ADR, MASK, MMCTRL and DATA_BUFFER are kept; a non-zero write
// is reported), arbitration with a real second master, clock stretching by devices, the
// interrupt request, the forced access (STO set during a hung START), and the I2C pad modes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/i2c-target.h"
#include "models/peripheral.h"

namespace velmo::sim {

class I2cController final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40000000;
  static constexpr std::uint32_t CONSET = 0x000;
  static constexpr std::uint32_t STAT = 0x004;
  static constexpr std::uint32_t DAT = 0x008;
  static constexpr std::uint32_t ADR0 = 0x00C;
  static constexpr std::uint32_t SCLH = 0x010;
  static constexpr std::uint32_t SCLL = 0x014;
  static constexpr std::uint32_t CONCLR = 0x018;
  static constexpr std::uint32_t MMCTRL = 0x01C;
  static constexpr std::uint32_t ADR1 = 0x020;
  static constexpr std::uint32_t DATA_BUFFER = 0x02C;
  static constexpr std::uint32_t MASK0 = 0x030;
  static constexpr std::uint32_t MASK3 = 0x03C;

  // CONSET / CONCLR bits.
  static constexpr std::uint32_t AA = 0x04;
  static constexpr std::uint32_t SI = 0x08;
  static constexpr std::uint32_t STO = 0x10;
  static constexpr std::uint32_t STA = 0x20;
  static constexpr std::uint32_t I2EN = 0x40;

  static constexpr std::uint8_t kIdleStatus = 0xF8;

  // `pclk_ticks`: the period of the peripheral clock, in ticks.
  I2cController(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log,
                std::function<Ticks()> pclk_ticks);

  std::string_view name() const override { return "i2c"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override;
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // The block's interrupt line; nothing raises it yet (the firmware polls SI).
  InterruptLine interrupt;
  void attach(I2cTarget& target) { targets_.push_back(&target); }
  // The board's pin checks: true when SCL and SDA are given to the block, and when their pads
  // are in standard/fast-mode I2C.
  std::function<bool()> pins_routed;
  std::function<bool()> pins_in_i2c_mode;

  std::uint8_t status() const { return status_; }
  bool si() const { return (control_ & SI) != 0; }

 private:
  enum class Step : std::uint8_t { Start, RepeatedStart, Address, Send, Receive, Stop };
  enum class Phase : std::uint8_t {
    Idle,           // no transfer: the bus is free
    Holding,        // SI set: SCL held low until software clears SI
    Releasing,      // SI cleared: the next step is chosen one SCL low period later
    Busy,           // a step is on the bus
    Waiting,        // SI clear but no step to take: SCL held low until STA or STO
    WaitingForBus,  // STA set while another part holds the bus: no START until it is free
  };

  Ticks scl_low() const;
  Ticks scl_high() const;
  void release();
  void choose_step();
  void begin(Step step, Ticks begin, Ticks duration);
  void finish(Step step, Ticks begin);
  void abort_transfer();
  bool bus_held() const;
  void lose_bus(I2cLineFault fault, I2cEvent& event);
  void report(Severity severity, std::string message);

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;
  std::function<Ticks()> pclk_ticks_;
  std::vector<I2cTarget*> targets_;

  std::uint32_t control_ = 0;
  std::uint8_t status_ = kIdleStatus;
  std::uint8_t data_ = 0;
  std::uint32_t sclh_ = 4;
  std::uint32_t scll_ = 4;
  std::uint32_t slave_regs_[16] = {};  // ADR0, MMCTRL, ADR1-3, MASK0-3, by offset / 4

  Phase phase_ = Phase::Idle;
  Ticks release_time_ = 0;
  std::optional<Scheduler::EventId> event_;
  I2cTarget* addressed_ = nullptr;
  bool noted_reserved_bit_ = false;
};

}  // namespace velmo::sim
