#pragma once
// A device on the SPI bus as the SSP port sees it: one frame at a time, MSB first, with the clock
// mode it went out with. Chip select is not part of the bus: each device watches its own select
// line (a GPIO pin) and decides from its level whether the frame is meant for it.

#include <cstdint>
#include <optional>

#include "core/sim-time.h"

namespace velmo::sim {

struct SpiFrameOnWire {
  Ticks begin;  // first clock edge
  Ticks end;    // last bit shifted out
  std::uint16_t mosi;
  int bits;  // 4 to 16
  bool cpol;
  bool cpha;
};

class SpiTarget {
 public:
  virtual ~SpiTarget() = default;
  // Called when the frame is complete. Returns what the device drove on MISO during the frame, or
  // nullopt when it left the line alone.
  virtual std::optional<std::uint16_t> transfer(const SpiFrameOnWire& frame) = 0;
};

}  // namespace velmo::sim
