#pragma once
// Reads the error code that the firmware blinks on the LED out of the pin history.
//
// A code is a group of flashes, long (3 units lit) or short (1 unit), with 1 unit dark between
// them and 4 units dark after the group, repeated without end. The unit is whatever the
// firmware's counting loop makes it, so it is measured: the shortest lit or dark period between
// flashes. A lit period of more than 2 units is long; a dark period of more than 2.5 units
// ends a group. Code 1 is long short, code 2 is short short short long.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/sim-time.h"
#include "models/bus-log.h"

namespace velmo::sim {

enum class Flash : std::uint8_t { Short, Long };

struct LedCode {
  std::vector<Flash> symbols;    // the last complete group
  unsigned rounds = 0;           // complete groups in a row, up to the last, that are the same
  Ticks unit = 0;                // measured length of one unit
  std::optional<unsigned> code;  // the firmware's error code for these symbols, if any
};

// The same decoding fed one change at a time, so that a boot that looks at the code every few
// milliseconds does work in proportion to the new changes, not to the whole history: the
// periods are classified once for the unit measured so far, and again only when the unit
// changes (which the firmware's steady blinking does only while its first flashes come in).
class LedCodeDecoder {
 public:
  // The LED's pin went to `level` at `time` (not before the last change's time).
  void add(Ticks time, bool level);
  // The code shown up to `now` (not before the last change's time).
  std::optional<LedCode> code(Ticks now) const;

 private:
  struct Period {
    Ticks length;
    bool lit;
  };
  void classify(const Period& p);
  void reclassify();
  Ticks unit_for(bool ongoing_lit) const;

  bool level_ = false;
  Ticks since_ = 0;
  std::vector<Period> periods_;  // completed, from the first lit one on
  Ticks min_before_last_ = 0;    // the shortest non-zero period but the last completed one
  // The groups for unit_, and the group still open after the completed periods.
  Ticks unit_ = 0;
  std::vector<std::vector<Flash>> groups_;
  std::vector<Flash> open_;
  unsigned rounds_ = 0;  // groups at the end equal to the last one
};

// The code that `led`'s changes in `pins` show up to `now`, or nullopt while no complete group
// has been blinked.
std::optional<LedCode> decode_led_code(std::span<const PinChange> pins, PinCode led, Ticks now);

// The symbols of an error code (nullopt for a code the firmware does not have).
std::optional<std::vector<Flash>> led_code_symbols(unsigned code);

// "long short".
std::string describe_flashes(const std::vector<Flash>& symbols);
// "error code 1 (long short), 3 rounds" or "unknown code (long long long), 2 rounds".
std::string describe(const LedCode& code);

}  // namespace velmo::sim
