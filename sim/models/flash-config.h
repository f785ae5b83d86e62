#pragma once
// The LPC1343's flash access timing register FLASHCFG (0x4003C010, in the flash controller's
// block at 0x4003C000), from the user manual UM10375 (Table 59, Table 347): FLASHTIM in bits 1:0
// sets the flash access time, 0 = 1 system clock (up to 20 MHz), 1 = 2 clocks (up to 40 MHz), 2 = 3
// clocks (up to 72 MHz), 3 reserved; its reset value is 2, so the part can run at 72 MHz without a
// write. Bits 31:2 are kept as written (software must write them back as read); their reset value
// is not given and is taken as 0 (an assumption; the SVD-derived reset value 0 for the whole
// register contradicts the manual and is not used).
//
// The access time is what the core waits on a flash fetch that its prefetch does not hide
// (wait_states(): the access time less one clock). A system clock faster than the access time
// allows, and a write of the reserved value, are reported as violations (check()).
//
// Left out: the flash controller's signature generator (FMSSTART, FMSSTOP, FMSW0-3) and its
// status registers (FMSTAT, FMSTATCLR): those offsets are left unclaimed.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/diagnostics.h"
#include "models/peripheral.h"

namespace velmo::sim {

class FlashConfig final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4003C000;
  static constexpr std::uint32_t FLASHCFG = 0x010;
  static constexpr std::uint32_t kReset = 0x00000002;  // FLASHTIM = 2: three clocks
  static constexpr std::uint32_t FLASHTIM = 0x3;

  explicit FlashConfig(Diagnostics& diagnostics) : diagnostics_(&diagnostics) { reset(); }

  std::string_view name() const override { return "flash"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override { return peek(offset); }
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // Flash access time in system clocks (1 to 3; the reserved setting counts as 3).
  unsigned access_clocks() const;
  unsigned wait_states() const { return access_clocks() - 1; }
  // The fastest system clock the setting allows.
  static std::uint32_t max_clock_hz(unsigned flashtim);
  // Reports a system clock of `system_hz` that is too fast for the access time, once for each
  // clock and setting.
  void check(std::uint32_t system_hz);

 private:
  Diagnostics* diagnostics_;
  std::uint32_t flashcfg_ = kReset;
  std::uint64_t reported_ = 0;  // the clock and setting last reported, 0: none
};

}  // namespace velmo::sim
