/*
 * Keeps the flash timing register and judges system clocks against it. write() stores the value,
 * access_clocks() turns its low two bits into a clock count, and check() compares a clock with
 * that setting's limit, remembering what it last reported.
 */
#include "models/flash-config.h"

#include <string>

#include "core/text.h"

namespace velmo::sim {

void FlashConfig::reset() {
  flashcfg_ = kReset;
  reported_ = 0;
}

std::optional<std::uint32_t> FlashConfig::peek(std::uint32_t offset) const {
  if (offset == FLASHCFG) return flashcfg_;
  return std::nullopt;
}

bool FlashConfig::write(std::uint32_t offset, std::uint32_t value) {
  if (offset != FLASHCFG) return false;
  flashcfg_ = value;
  if ((value & FLASHTIM) == 3) {
    diagnostics_->report(
        Severity::Violation, std::string(name()),
        "FLASHCFG written " + hex_upper(value) + ": FLASHTIM 3 is reserved; taken as three clocks");
  }
  return true;
}

unsigned FlashConfig::access_clocks() const {
  const unsigned flashtim = flashcfg_ & FLASHTIM;
  return flashtim == 3 ? 3 : flashtim + 1;
}

std::uint32_t FlashConfig::max_clock_hz(unsigned flashtim) {
  switch (flashtim) {
    case 0:
      return 20'000'000;
    case 1:
      return 40'000'000;
    default:
      return 72'000'000;
  }
}

void FlashConfig::check(std::uint32_t system_hz) {
  const unsigned flashtim = flashcfg_ & FLASHTIM;
  if (system_hz <= max_clock_hz(flashtim)) {
    // An acceptable clock forgets the last report, so a later return to the same bad combination
    // is reported again.
    reported_ = 0;
    return;
  }
  // Clock and setting share one key: 48 MHz with FLASHTIM 1 gives 48000000 × 4 + 1 = 192000001. It
  // is never 0 here, since the clock exceeds a nonzero limit.
  const std::uint64_t state = std::uint64_t{system_hz} << 2 | flashtim;
  if (state == reported_) return;
  reported_ = state;
  diagnostics_->report(Severity::Violation, std::string(name()),
                       "system clock " + std::to_string(system_hz / 1000) + " kHz with FLASHTIM " +
                           std::to_string(flashtim) + " (" + std::to_string(access_clocks()) +
                           "-clock flash access, up to " +
                           std::to_string(max_clock_hz(flashtim) / 1000) +
                           " kHz): the flash cannot be read that fast");
}

}  // namespace velmo::sim
