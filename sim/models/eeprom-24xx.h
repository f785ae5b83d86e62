#pragma once
// A 24xx02-style serial EEPROM on the I2C bus: device address 0x50, 256 bytes, one-byte word
// addresses, over a byte array that it owns.
//
// Modelled: byte write and page write (up to 8 bytes; the word address wraps within its 8-byte
// page: the low 3 address bits count, the upper ones stay, and a ninth byte overwrites the
// first), random read, current-address read and sequential read (the address wraps over the whole
// array), the current-address counter, and the 5 ms write cycle (tWR) that the STOP after a
// write starts; during it the part acknowledges nothing, not even its address. The written bytes
// reach the array when the cycle ends, and `on_stored` is called then, so that whoever keeps the
// contents (the file store) can take them.
//
// The figures are those of the 2-Kbit parts of this kind: 256 × 8 bits, 8-byte
// pages (Microchip 24AA02UID/24AA025UID DS20005202A p.1 and §6.2, AT24C02C page write; the
// 16-byte pages are the 24AA025UID's and the 4-8 Kbit parts'), tWC 5 ms at most (DS20005202A
// Table 1-2, parameter 15), no acknowledge during the write cycle (§6.1, AT24C §7.1),
// sequential reads rolling over from the last byte to 0 (AT24C §8.1, §8.3).
//
// Faults (a part that does not answer, answers late or refuses a byte) are not the device's: the
// board puts an I2cFaultInjector between the bus and the device.
//
// Power loss (power_cut()): the part loses its supply with the board. A write cycle under way
// stops where it is: a cut at its very start keeps the old bytes, one at or after its end the
// new ones, and one in between leaves each bit that was to change either changed or not, the
// share of changed bits growing with the time spent (drawn from a seed). The datasheet gives no
// figure for a cut-short cycle (only tWC): that a byte keeps bits of both is
// what a real part may do, and the linear share is an assumption.
//
// Left out: the write-protect pin (the board ties it low), the address pins, bus timing limits
// (the part takes any SCL rate the controller makes), and the part's undefined behaviour on a
// STOP in the middle of a byte (the controller never makes one).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/scheduler.h"
#include "core/sim-time.h"
#include "models/i2c-target.h"

namespace velmo::sim {

class Eeprom24xx final : public I2cTarget {
 public:
  static constexpr std::uint8_t kAddress = 0x50;
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kPageSize = 8;
  static constexpr Ticks kWriteCycle = 5 * kTicksPerMs;  // tWR
  using Memory = std::array<std::uint8_t, kSize>;

  // The array starts erased (all 0xFF) unless `contents` are given.
  explicit Eeprom24xx(Scheduler& scheduler, std::optional<Memory> contents = std::nullopt);

  void start() override;
  bool address(std::uint8_t address7, bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read(bool master_acks) override;
  void stop() override;

  // The board's chip was reset. The part is powered on its own: a write cycle under way runs to
  // its end (completed here at once).
  void board_reset();
  // The run ends: a write cycle under way completes, as it would on the board.
  void finish();
  // The supply fails now: a write cycle under way stops part-way (see above; `seed` draws the
  // bits of a cycle cut in its middle), `on_stored` gets what the array kept, and the part
  // forgets the transfer it was in.
  void power_cut(std::uint64_t seed);

  // Called with the array each time a write cycle has stored its bytes.
  std::function<void(const Memory&)> on_stored;

  bool busy() const { return write_cycle_.has_value(); }
  std::uint8_t address_counter() const { return counter_; }
  unsigned write_cycles_completed() const { return write_cycles_; }
  // Back door for tests and debuggers: preload or inspect the array.
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }

 private:
  enum class Phase : std::uint8_t { Idle, Address, WordAddress, Writing, Reading, Ignoring };
  void finish_write_cycle();
  void drop_page();

  Scheduler* scheduler_;
  Memory memory_{};
  Phase phase_ = Phase::Idle;
  std::uint8_t counter_ = 0;  // the current-address counter
  // The page being written: the bytes latched so far, by word address.
  std::array<std::optional<std::uint8_t>, kSize> page_buffer_{};
  bool page_dirty_ = false;
  std::optional<Scheduler::EventId> write_cycle_;
  Ticks write_cycle_began_ = 0;
  unsigned write_cycles_ = 0;
};

}  // namespace velmo::sim
