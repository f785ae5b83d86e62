#include "models/gpio.h"

#include <bit>

namespace velmo::sim {

// Ports 0 to 2 have twelve pins; port 3 has P3_0 to P3_5.
GpioPort::GpioPort(int port, Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log)
    : port_(port),
      name_("gpio" + std::to_string(port)),
      scheduler_(&scheduler),
      diagnostics_(&diagnostics),
      log_(&log),
      pin_mask_(port == 3 ? 0x03F : 0xFFF),
      inputs_(pin_mask_) {}

void GpioPort::reset() {
  const std::uint32_t old = levels();
  data_ = 0;
  dir_ = 0;
  is_ = ibe_ = iev_ = ie_ = 0;
  update(old);
}

bool GpioPort::drive_input(int pin, std::optional<bool> level) {
  if (pin < 0 || pin >= 32 || ((pin_mask_ >> pin) & 1u) == 0) return false;
  const std::uint32_t old = levels();
  const std::uint32_t bit = 1u << pin;
  inputs_ = level.value_or(true) ? inputs_ | bit : inputs_ & ~bit;
  update(old);
  return true;
}

std::optional<std::uint32_t> GpioPort::peek(std::uint32_t offset) const {
  if (offset <= DATA && offset % 4 == 0) return levels() & ((offset >> 2) & 0xFFF);
  switch (offset) {
    case DIR:
      return dir_;
    case IS:
      return is_;
    case IBE:
      return ibe_;
    case IEV:
      return iev_;
    case IE:
      return ie_;
    case RIS:
    case MIS:
      return 0u;
    default:
      return std::nullopt;
  }
}

bool GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t old = levels();
  if (offset <= DATA && offset % 4 == 0) {
    const std::uint32_t mask = (offset >> 2) & pin_mask_;
    data_ = (data_ & ~mask) | (value & mask);
    update(old);
    return true;
  }
  switch (offset) {
    case DIR: {
      const std::uint32_t new_outputs = value & pin_mask_ & ~dir_;
      dir_ = value & pin_mask_;
      update(old);
      if (new_outputs != 0 && on_outputs) on_outputs(new_outputs);
      return true;
    }
    case IS:
      is_ = value & pin_mask_;
      return true;
    case IBE:
      ibe_ = value & pin_mask_;
      return true;
    case IEV:
      iev_ = value & pin_mask_;
      return true;
    case IE:
      ie_ = value & pin_mask_;
      if (ie_ != 0) {
        diagnostics_->report(Severity::Unimplemented, name_,
                             "GPIO pin interrupts are not modelled");
      }
      return true;
    case IC:
      return true;
    default:
      return false;
  }
}

void GpioPort::update(std::uint32_t old_levels) {
  const std::uint32_t now_levels = levels();
  const std::uint32_t changed = old_levels ^ now_levels;
  // Lowest pin first, as the log has always listed a write's changes.
  for (std::uint32_t left = changed; left != 0; left &= left - 1) {
    const int pin = std::countr_zero(left);
    const bool high = (now_levels >> pin) & 1u;
    log_->pins.push_back({scheduler_->now(), static_cast<PinCode>((port_ << 4) | pin), high});
    if (on_change) on_change(pin, high);
  }
}

}  // namespace velmo::sim
