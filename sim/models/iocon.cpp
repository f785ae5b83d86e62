#include "models/iocon.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t kNone = 0xFFFF;

// Register offset of each pin, by port and pin number (the LPC1343 user manual's IOCON map).
// P3_4 and P3_5 exist on the 48-pin package only.
constexpr std::uint32_t kPinOffset[4][12] = {
    {0x00C, 0x010, 0x01C, 0x02C, 0x030, 0x034, 0x04C, 0x050, 0x060, 0x064, 0x068, 0x074},
    {0x078, 0x07C, 0x080, 0x090, 0x094, 0x0A0, 0x0A4, 0x0A8, 0x014, 0x038, 0x06C, 0x098},
    {0x008, 0x028, 0x05C, 0x08C, 0x040, 0x044, 0x000, 0x020, 0x024, 0x054, 0x058, 0x070},
    {0x084, 0x088, 0x09C, 0x0AC, 0x03C, 0x048, kNone, kNone, kNone, kNone, kNone, kNone},
};

// The two offsets of the map that hold no register.
bool reserved(std::uint32_t offset) { return offset == 0x004 || offset == 0x018; }

// The I2C pins P0_4 and P0_5 have no pull resistors: they reset to 0x00, all others to 0xD0.
std::uint32_t reset_value(std::uint32_t offset) {
  return (offset == 0x030 || offset == 0x034) ? 0x00 : 0xD0;
}

}  // namespace

void Iocon::reset() {
  for (std::size_t i = 0; i < pins_.size(); ++i) {
    pins_[i] = reset_value(static_cast<std::uint32_t>(i * 4));
  }
  sckloc_ = 0;
}

std::optional<std::uint32_t> Iocon::offset_of(PinCode pin) {
  const int port = pin >> 4;
  const int bit = pin & 0xF;
  if (port > 3 || bit > 11) return std::nullopt;
  const std::uint32_t offset = kPinOffset[port][bit];
  if (offset == kNone) return std::nullopt;
  return offset;
}

std::optional<std::uint32_t> Iocon::function(PinCode pin) const {
  const auto offset = offset_of(pin);
  if (!offset) return std::nullopt;
  return pins_[*offset / 4] & FUNC;
}

std::uint32_t Iocon::gpio_function(PinCode pin) {
  switch (pin) {
    case 0x00:  // RESET/PIO0_0
    case 0x0A:  // SWCLK/PIO0_10
    case 0x0B:  // R/PIO0_11
    case 0x10:  // R/PIO1_0
    case 0x11:  // R/PIO1_1
    case 0x12:  // R/PIO1_2
    case 0x13:  // SWDIO/PIO1_3
      return 1;
    default:
      return 0;
  }
}

bool Iocon::gpio_selected(PinCode pin) const {
  const auto f = function(pin);
  return f && *f == gpio_function(pin);
}

std::optional<std::uint32_t> Iocon::i2c_mode(PinCode pin) const {
  if (pin != 0x04 && pin != 0x05) return std::nullopt;
  return (pins_[*offset_of(pin) / 4] >> 8) & 0x3;
}

std::optional<std::uint32_t> Iocon::peek(std::uint32_t offset) const {
  if (offset == SCKLOC) return sckloc_;
  if (offset % 4 != 0 || offset / 4 >= kRegisters || reserved(offset)) return std::nullopt;
  return pins_[offset / 4];
}

bool Iocon::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == SCKLOC) {
    sckloc_ = value & 0x3;
    return true;
  }
  if (offset % 4 != 0 || offset / 4 >= kRegisters || reserved(offset)) return false;
  pins_[offset / 4] = value & 0x7FF;
  return true;
}

}  // namespace velmo::sim
