/*
 * Converts fault texts to I2cFault values and back, and applies one such fault to the calls
 * passing from the controller to a wrapped target. address() counts the transfer, and both it and
 * write() ask cuts() and refuses() whether the fault strikes at the current byte. Once it does,
 * cut_off_ keeps further bytes from the target until start() or board_reset() clears it.
 * line_fault_ tells the controller of a bus fault and must be read before the next byte replaces
 * it.
 */
#include "models/i2c-fault.h"

#include <stdexcept>

#include "core/text.h"

namespace velmo::sim {
namespace {

std::optional<unsigned> parse_count(std::string_view text) {
  const auto value = parse_decimal(text, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

}  // namespace

I2cFault parse_i2c_fault(std::string_view text) {
  if (text == "absent") return I2cFault::absent();
  if (text == "nack-word") return I2cFault::nack(1);
  if (text == "nack-data") return I2cFault::nack(2);
  if (text.starts_with("busy:")) {
    // A count that does not parse is not rejected here: no later form matches the text, so it
    // reaches the throw at the end.
    if (auto k = parse_count(text.substr(5))) return I2cFault::busy(*k);
  }
  if (text == "sda-low") return I2cFault::sda_low();
  // "PREFIX:B" or "PREFIX:B@T".
  const auto positioned = [&](std::string_view prefix, auto make) -> std::optional<I2cFault> {
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    const std::size_t at = rest.find('@');
    const auto byte = parse_count(rest.substr(0, at));
    if (!byte) return std::nullopt;
    // Without an '@', the substr() above took the whole rest as the byte, and the empty transfer
    // makes the fault strike in every transfer. "nack:2@0" gives byte 2 of the first transfer
    // only.
    if (at == std::string_view::npos) return make(*byte, std::nullopt);
    if (auto transfer = parse_count(rest.substr(at + 1))) return make(*byte, *transfer);
    return std::nullopt;
  };
  if (auto f = positioned("nack:", I2cFault::nack)) return *f;
  if (auto f = positioned("bus-error:", I2cFault::bus_error)) return *f;
  if (auto f = positioned("arb-lost:", I2cFault::arbitration_lost)) return *f;
  throw std::invalid_argument("invalid EEPROM fault \"" + std::string(text) +
                              "\": expected absent, nack-word, nack-data, nack:B[@T], "
                              "bus-error:B[@T], arb-lost:B[@T], busy:K or sda-low (B, T and K "
                              "counts)");
}

std::string describe(const I2cFault& fault) {
  switch (fault.kind) {
    case I2cFault::Kind::None:
      return "none";
    case I2cFault::Kind::Absent:
      return "absent";
    case I2cFault::Kind::Busy:
      return "busy:" + std::to_string(fault.polls);
    case I2cFault::Kind::SdaLow:
      return "sda-low";
    case I2cFault::Kind::Nack:
    case I2cFault::Kind::BusError:
    case I2cFault::Kind::ArbitrationLost: {
      const char* prefix = fault.kind == I2cFault::Kind::Nack       ? "nack:"
                           : fault.kind == I2cFault::Kind::BusError ? "bus-error:"
                                                                    : "arb-lost:";
      return prefix + std::to_string(fault.byte) +
             (fault.transfer ? "@" + std::to_string(*fault.transfer) : "");
    }
  }
  return "?";
}

// transfers_ already includes the current transfer, as address() counts before it asks. So
// "busy:3" refuses the address while transfers_ is 1, 2 or 3 and lets the fourth through, and
// "nack:1@2" strikes when transfers_ is 3, because 2 + 1 == 3.
bool I2cFaultInjector::refuses(unsigned byte) const {
  switch (fault_.kind) {
    case I2cFault::Kind::None:
    case I2cFault::Kind::SdaLow:
    case I2cFault::Kind::BusError:
    case I2cFault::Kind::ArbitrationLost:
      return false;
    case I2cFault::Kind::Absent:
      return byte == 0;
    case I2cFault::Kind::Busy:
      return byte == 0 && transfers_ <= fault_.polls;
    case I2cFault::Kind::Nack:
      return byte == fault_.byte && (!fault_.transfer || *fault_.transfer + 1 == transfers_);
  }
  return false;
}

// A bus error or lost arbitration at this byte: the target hears no more of the transfer.
bool I2cFaultInjector::cuts(unsigned byte) {
  // Cleared first, so that a byte without a fault does not report the one before it.
  line_fault_ = I2cLineFault::None;
  const bool kind =
      fault_.kind == I2cFault::Kind::BusError || fault_.kind == I2cFault::Kind::ArbitrationLost;
  if (!kind || byte != fault_.byte || (fault_.transfer && *fault_.transfer + 1 != transfers_)) {
    return false;
  }
  line_fault_ = fault_.kind == I2cFault::Kind::BusError ? I2cLineFault::BusError
                                                        : I2cLineFault::ArbitrationLost;
  cut_off_ = true;
  return true;
}

void I2cFaultInjector::start() {
  byte_ = 0;
  cut_off_ = false;
  line_fault_ = I2cLineFault::None;
  target_->start();
}

bool I2cFaultInjector::address(std::uint8_t address7, bool read) {
  // Counted even if the address is then refused, since "busy:K" relies on failed polls adding up.
  // A repeated START also leads here and so counts as a new transfer.
  ++transfers_;
  byte_ = 1;
  if (cuts(0)) return false;
  if (refuses(0)) {
    cut_off_ = true;
    return false;
  }
  return target_->address(address7, read);
}

bool I2cFaultInjector::write(std::uint8_t byte) {
  const unsigned position = byte_++;
  // The early return below skips cuts(), which would otherwise clear this; a byte after the cut
  // would then report the same fault again.
  line_fault_ = I2cLineFault::None;
  if (cut_off_) return false;
  if (cuts(position)) return false;
  if (refuses(position)) {
    cut_off_ = true;
    return false;
  }
  return target_->write(byte);
}

std::uint8_t I2cFaultInjector::read(bool master_acks) {
  // Received bytes take up positions too, though no fault is tested on them. After a cut the
  // target is not asked, and 0xFF is what an undriven bus reads as.
  ++byte_;
  return cut_off_ ? 0xFF : target_->read(master_acks);
}

// Passed on even after a cut, so the target can end the transfer it saw stop short.
void I2cFaultInjector::stop() { target_->stop(); }

// The fault itself stays in place; only the counting restarts, so "busy:K" refuses its first K
// polls again.
void I2cFaultInjector::board_reset() {
  transfers_ = 0;
  byte_ = 0;
  cut_off_ = false;
  line_fault_ = I2cLineFault::None;
}

}  // namespace velmo::sim
