/*
 * Turns register accesses and outside signals into pin levels, and level changes into log entries,
 * watcher calls and an interrupt line. Levels are computed from data, direction and outside
 * inputs, never stored, so code that may change them takes levels() first and hands that old value
 * to update(). There the edges are latched, the changes logged and passed on, and the line
 * refreshed. Writes to the interrupt registers move no level and refresh the line directly.
 */
#include "models/gpio.h"

#include <bit>

#include "core/text.h"

namespace velmo::sim {

GpioPort::GpioPort(int port, Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log)
    : port_(port),
      name_("gpio" + std::to_string(port)),
      scheduler_(&scheduler),
      diagnostics_(&diagnostics),
      log_(&log),
      pin_mask_(pins_of(port)),
      inputs_(pin_mask_) {}

void GpioPort::reset() {
  // Taken before the registers are cleared, since update() finds changes only by comparison.
  // inputs_ is left alone, so outside levels survive.
  const std::uint32_t old = levels();
  data_ = 0;
  dir_ = 0;
  is_ = ibe_ = iev_ = ie_ = 0;
  edges_ = 0;
  noted_both_ = 0;
  update(old);
  // Still needed after update(), which returns early when no level moved and would leave an
  // asserted line up.
  update_interrupt();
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
  // The offset carries the mask: 0x00C >> 2 is 0x3, so only pins 0 and 1 show and the others read
  // 0.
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
      return raw_status();
    case MIS:
      return masked_status();
    default:
      return std::nullopt;
  }
}

bool GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  const std::uint32_t old = levels();
  if (offset <= DATA && offset % 4 == 0) {
    const std::uint32_t mask = (offset >> 2) & pin_mask_;
    // Bits outside the mask keep their value: writing 0x2 at offset 0x00C sets pin 1, clears pin 0
    // and touches nothing else.
    data_ = (data_ & ~mask) | (value & mask);
    update(old);
    return true;
  }
  switch (offset) {
    case DIR: {
      // Worked out before dir_ is overwritten, so pins that were already outputs are not passed to
      // on_outputs again.
      const std::uint32_t new_outputs = value & pin_mask_ & ~dir_;
      dir_ = value & pin_mask_;
      update(old);
      if (new_outputs != 0 && on_outputs) on_outputs(new_outputs);
      return true;
    }
    case IS:
      is_ = value & pin_mask_;
      note_level_with_both_edges();
      break;
    case IBE:
      ibe_ = value & pin_mask_;
      note_level_with_both_edges();
      break;
    case IEV:
      iev_ = value & pin_mask_;
      break;
    case IE:
      ie_ = value & pin_mask_;
      break;
    case IC:
      // Write-only: a 1 clears the pin's edge detector; a level-sensitive pin's status stays
      // while its level does (UM10375 Table 157, §9.4.9).
      edges_ &= ~value;
      break;
    default:
      return false;
  }
  update_interrupt();
  return true;
}

std::uint32_t GpioPort::edges_seen(std::uint32_t old_levels) const {
  const std::uint32_t now_levels = levels();
  const std::uint32_t rising = ~old_levels & now_levels;
  const std::uint32_t falling = old_levels & ~now_levels;
  // IBE takes both edges; else IEV 1 takes the rising, 0 the falling (UM10375 Tables 152-153).
  const std::uint32_t wanted =
      (ibe_ & (rising | falling)) | (~ibe_ & iev_ & rising) | (~ibe_ & ~iev_ & falling);
  return wanted & ~is_ & pin_mask_;
}

void GpioPort::update(std::uint32_t old_levels) {
  const std::uint32_t now_levels = levels();
  const std::uint32_t changed = old_levels ^ now_levels;
  if (changed == 0) return;
  // Latched before the watchers run, while the line follows only after the loop. A watcher runs
  // during iteration over watchers_, so it must not call watch().
  edges_ |= edges_seen(old_levels);
  // Lowest pin first, as the log has always listed a write's changes.
  for (std::uint32_t left = changed; left != 0; left &= left - 1) {
    const int pin = std::countr_zero(left);
    const bool high = (now_levels >> pin) & 1u;
    log_->pins.push_back({scheduler_->now(), static_cast<PinCode>((port_ << 4) | pin), high});
    for (const Watcher& w : watchers_) {
      if ((w.pins >> pin) & 1u) w.on_change(pin, high);
    }
  }
  update_interrupt();
}

void GpioPort::note_level_with_both_edges() {
  const std::uint32_t both = is_ & ibe_;
  // noted_both_ keeps its value when the overlap goes away, so the same set coming back stays
  // quiet until a different set or a reset.
  if (both == 0 || both == noted_both_) return;
  noted_both_ = both;
  diagnostics_->report(Severity::Note, name_,
                       "IBE set on level-sensitive pins (IS " + hex(both, 3) +
                           "): taken as the level IEV selects; the manual does not say");
}

void GpioPort::update_interrupt() {
  const bool asserted = masked_status() != 0;
  if (asserted == line_) return;
  line_ = asserted;
  interrupt.set(asserted);
}

std::optional<PinCode> parse_pin_name(std::string_view name) {
  if (name.starts_with("PIO")) {
    name.remove_prefix(3);
  } else if (name.starts_with("P")) {
    name.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  const std::size_t bar = name.find('_');
  if (bar == std::string_view::npos) return std::nullopt;
  const auto port = parse_decimal(name.substr(0, bar), 9);
  const auto pin = parse_decimal(name.substr(bar + 1), 15);
  // At most two characters may follow the bar, which refuses a padded "P1_008".
  if (!port || !pin || name.size() - bar - 1 > 2) return std::nullopt;
  const PinCode code = pin_code(static_cast<int>(*port), static_cast<int>(*pin));
  // Port 3 ends at pin 5, so "P3_6" is refused here.
  if (!GpioPort::has_pin(code)) return std::nullopt;
  return code;
}

}  // namespace velmo::sim
