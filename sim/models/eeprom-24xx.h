#pragma once
// A 24xx02-style serial EEPROM on the I2C bus: device address 0x50, 256 bytes, one-byte word
// addresses.
//
// Modelled: byte write and page write (up to 16 bytes; the word address wraps within its 16-byte
// page), random read, current-address read and sequential read (the address wraps over the whole
// array), the current-address counter, and the 5 ms write cycle (tWR) that the STOP after a
// write starts; during it the part acknowledges nothing, not even its address. The written bytes
// reach the array, and the file, when the cycle ends. Contents are kept in a file between runs.
// Fault injection for the firmware's error paths (see EepromFault).
//
// Left out: the write-protect pin (the board ties it low), the address pins, bus timing limits
// (the part takes any SCL rate the controller makes), a write cycle cut short by power loss, and
// the part's undefined behaviour on a STOP in the middle of a byte (the controller never makes
// one).

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/diagnostics.h"
#include "core/scheduler.h"
#include "core/sim-time.h"
#include "models/i2c-target.h"

namespace velmo::sim {

struct EepromFault {
  enum class Kind : std::uint8_t {
    None,
    Absent,    // never acknowledges its address
    NackWord,  // acknowledges its address but not the word address
    NackData,  // acknowledges address and word address, not the data byte of a write
    Busy,      // does not acknowledge the first `busy_addresses` address bytes of the boot
  };
  Kind kind = Kind::None;
  unsigned busy_addresses = 0;
  bool operator==(const EepromFault&) const = default;
};

// Parses the fault's command-line text: "absent", "nack-word", "nack-data" or "busy:K" with K a
// decimal count. Anything else throws std::invalid_argument with a one-line message.
EepromFault parse_eeprom_fault(std::string_view text);

class Eeprom24xx final : public I2cTarget {
 public:
  static constexpr std::uint8_t kAddress = 0x50;
  static constexpr std::size_t kSize = 256;
  static constexpr std::size_t kPageSize = 16;
  static constexpr Ticks kWriteCycle = 5 * kTicksPerMs;  // tWR
  using Memory = std::array<std::uint8_t, kSize>;

  // `file` empty: the contents live in memory only, erased (all 0xFF). A file that does not
  // exist is created erased; a file of any size other than 256 bytes is refused: the constructor
  // throws std::runtime_error naming the file and its size.
  Eeprom24xx(Scheduler& scheduler, Diagnostics& diagnostics, std::filesystem::path file,
             EepromFault fault);

  void start() override;
  bool address(std::uint8_t address7, bool read) override;
  bool write(std::uint8_t byte) override;
  std::uint8_t read(bool master_acks) override;
  void stop() override;

  // The board's chip was reset. The part is powered on its own: a write cycle under way runs to
  // its end (completed here at once), and a Busy fault counts its address bytes from zero again.
  void board_reset();

  // The run ends: a write cycle under way completes, as it would on the board, so the file holds
  // every byte the part accepted.
  void finish();
  // Why the file could not be written when a write cycle completed; empty while all went well.
  const std::string& save_error() const { return save_error_; }

  bool busy() const { return write_cycle_.has_value(); }
  std::uint8_t address_counter() const { return counter_; }
  unsigned write_cycles_completed() const { return write_cycles_; }
  // Back door for tests: preload or inspect the array (the file is not touched; see save()).
  Memory& memory() { return memory_; }
  const Memory& memory() const { return memory_; }
  // Writes the array to the file now (nothing when there is no file). False when it cannot.
  bool save() const;

 private:
  enum class Phase : std::uint8_t { Idle, Address, WordAddress, Writing, Reading, Ignoring };
  void finish_write_cycle();
  bool fault_blocks_address();

  Scheduler& scheduler_;
  Diagnostics& diagnostics_;
  std::filesystem::path file_;
  EepromFault fault_;
  Memory memory_{};
  Phase phase_ = Phase::Idle;
  std::uint8_t counter_ = 0;  // the current-address counter
  // The page being written: the bytes latched so far, by word address.
  std::array<std::optional<std::uint8_t>, kSize> page_buffer_{};
  bool page_dirty_ = false;
  std::optional<Scheduler::EventId> write_cycle_;
  std::string save_error_;
  unsigned write_cycles_ = 0;
  unsigned addresses_seen_ = 0;  // address bytes for this device since the boot
};

}  // namespace velmo::sim
