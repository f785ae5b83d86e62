/*
 * Follows the RESET, CS and A0 lines and the SPI bytes, and works out the picture they give on the
 * glass. The line setters keep each level and the time of its edges; transfer(), called when a
 * frame is complete, checks it against those times and passes the byte to data() or command() by
 * the level of A0. These update settings_ and ram_, from which panel() computes the image on
 * demand. pending_ links the two bytes of a command across separate frames.
 */
#include "models/st7565-lcd.h"

#include <string>
#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

// Ticks as nanoseconds, for the timing checks and their messages.
constexpr Ticks ns_of(Ticks ticks) { return ticks * 1'000'000'000 / kTicksPerSecond; }
// true when `ticks` is shorter than `ns` nanoseconds.
constexpr bool shorter(Ticks ticks, Ticks ns) {
  return ticks * 1'000'000'000 < ns * kTicksPerSecond;
}

std::string ns_text(Ticks ticks) { return std::to_string(ns_of(ticks)) + " ns"; }

}  // namespace

St7565Lcd::St7565Lcd(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log)
    : scheduler_(&scheduler), diagnostics_(&diagnostics), log_(&log) {}

void St7565Lcd::violation(std::string message) {
  diagnostics_->report(Severity::Violation, "lcd", std::move(message));
}

// Dropping pending_ makes the first command byte after a reset start a new command, even if the
// reset cut a two-byte one in half. ram_ and the line states are left alone.
void St7565Lcd::hardware_reset() {
  settings_ = Settings{};
  pending_ = Pending::None;
}

void St7565Lcd::set_reset(bool level) {
  const Ticks now = scheduler_->now();
  if (level && !reset_line_) {
    if (reset_fell_ && shorter(now - *reset_fell_, kMinResetPulseNs)) {
      violation("RESET pulse of " + ns_text(now - *reset_fell_) + "; the controller needs " +
                std::to_string(kMinResetPulseNs) + " ns (an assumption: no datasheet figure)");
    }
    reset_rose_ = now;
  }
  // Only a real edge sets the time, so driving the line low again does not make the measured pulse
  // shorter.
  if (!level && reset_line_) reset_fell_ = now;
  reset_line_ = level;
  if (!level) hardware_reset();
}

void St7565Lcd::set_cs(bool level) {
  const Ticks now = scheduler_->now();
  // The stored edge lies half a bit before the frame's end. With 100 ns bits that is 50 ns, so CS
  // has to stay low for another 100 ns after the frame to meet the 150 ns hold.
  if (level && !cs_line_ && last_sampling_edge_ && *last_sampling_edge_ <= now &&
      shorter(now - *last_sampling_edge_, kCsHoldNs)) {
    violation("CS rose " + ns_text(now - *last_sampling_edge_) +
              " after the last clock edge of a byte; the controller needs tCSH " +
              std::to_string(kCsHoldNs) + " ns");
  }
  // Rewriting the same level must not move this time: transfer() uses it for the setup check and
  // to tell whether CS was steady during the frame.
  if (level != cs_line_) cs_changed_ = now;
  cs_line_ = level;
}

void St7565Lcd::set_a0(bool level) {
  if (level != a0_line_) a0_changed_ = scheduler_->now();
  a0_line_ = level;
}

std::optional<std::uint16_t> St7565Lcd::transfer(const SpiFrameOnWire& frame) {
  // For a frame beginning at tick 1000, CS low since 900 selects the chip, a change at 1010 breaks
  // the frame, and CS high since 900 means the frame is ignored without a report.
  const bool selected_throughout = !cs_line_ && cs_changed_ <= frame.begin;
  if (!selected_throughout) {
    // CS high over the whole frame: the byte was for someone else. Anything else is a broken one.
    if (cs_changed_ > frame.begin) violation("CS changed in the middle of a frame");
    return std::nullopt;
  }
  // Tested after the selection, so traffic for other devices during a reset is not reported.
  if (!reset_line_) {
    violation("byte sent while the controller is held in reset");
    return std::nullopt;
  }
  if (frame.bits != 8) {
    violation("frame of " + std::to_string(frame.bits) + " bits; the controller takes bytes");
    return std::nullopt;
  }
  // Equal CPOL and CPHA are SPI modes 0 and 3, the two that sample on the rising edge.
  if (frame.cpol != frame.cpha) {
    violation(
        "SPI mode with data changing on the rising clock edge, where the controller "
        "samples: the byte is garbled");
    return std::nullopt;
  }
  const Ticks bit = (frame.end - frame.begin) / 8;
  // From here on a violation is only reported: the byte is still logged and carried out. The
  // checks above drop it instead.
  if (shorter(bit, kMinClockPeriodNs)) {
    violation("serial clock period of " + ns_text(bit) + "; the controller needs tSCYC " +
              std::to_string(kMinClockPeriodNs) + " ns");
  }
  if (shorter(frame.begin - cs_changed_, kCsSetupNs)) {
    violation("CS fell " + ns_text(frame.begin - cs_changed_) +
              " before the byte's first clock edge; the controller needs tCSS " +
              std::to_string(kCsSetupNs) + " ns");
  }
  // Both clock modes it takes sample on the rising edge, in the middle of each bit.
  const Ticks first_sample = frame.begin + bit / 2;
  // A byte from 0 to 1600 ns has 200 ns bits, so its first sample is at 100 ns and its last at
  // 1500 ns.
  last_sampling_edge_ = frame.end - bit / 2;
  if (reset_rose_ && shorter(first_sample - *reset_rose_, kResetRecoveryNs)) {
    violation("byte sent " + ns_text(first_sample - *reset_rose_) +
              " after RESET rose; the controller needs " + std::to_string(kResetRecoveryNs) +
              " ns (an assumption: no datasheet figure)");
  }
  if (a0_changed_ > frame.begin) violation("A0 changed during a byte");
  const auto byte = static_cast<std::uint8_t>(frame.mosi);
  log_->lcd.push_back({frame.end, byte, a0_line_});
  if (a0_line_) {
    data(byte);
  } else {
    command(byte);
  }
  return std::nullopt;  // write-only: MISO is not driven
}

void St7565Lcd::command(std::uint8_t byte) {
  Settings& s = settings_;
  // A due second byte is taken as a value whatever it looks like: 0xAF after 0x81 sets the volume
  // to 0x2F and does not switch the display on.
  switch (pending_) {
    case Pending::Volume:
      s.volume = byte & 0x3F;
      pending_ = Pending::None;
      return;
    case Pending::StaticMode:
      s.static_mode = byte & 0x3;
      pending_ = Pending::None;
      return;
    case Pending::BoosterRatio:
      s.booster_ratio = byte & 0x3;
      pending_ = Pending::None;
      return;
    case Pending::None:
      break;
  }
  // The column is set in two halves, each keeping the other. 0x18 then 0x04 gives 0x84, or 132,
  // one past the last column; it is accepted here and refused by data().
  if (byte <= 0x0F) {
    s.column = (s.column & 0xF0) | byte;
  } else if (byte <= 0x1F) {
    s.column = (s.column & 0x0F) | ((byte & 0x0F) << 4);
  } else if (byte <= 0x27) {
    s.resistor_ratio = byte & 0x7;
  } else if (byte <= 0x2F) {
    s.power_control = byte & 0x7;
  } else if (byte >= 0x40 && byte <= 0x7F) {
    s.start_line = byte & 0x3F;
  } else if (byte >= 0xB0 && byte <= 0xBF) {
    // Pages 9 to 15 are kept too; data() refuses them when a byte arrives.
    s.page = byte & 0x0F;
  } else if (byte >= 0xC0 && byte <= 0xCF) {
    s.com_reversed = (byte & 0x08) != 0;
  } else {
    switch (byte) {
      case 0x81:
        pending_ = Pending::Volume;
        break;
      case 0xA0:
      case 0xA1:
        s.adc_reversed = byte & 1;
        break;
      case 0xA2:
      case 0xA3:
        s.bias_1_7 = byte & 1;
        break;
      case 0xA4:
      case 0xA5:
        s.all_points = byte & 1;
        break;
      case 0xA6:
      case 0xA7:
        s.reverse = byte & 1;
        break;
      case 0xAC:
      case 0xAD:
        s.static_indicator = byte & 1;
        pending_ = Pending::StaticMode;
        break;
      case 0xAE:
      case 0xAF:
        s.display_on = byte & 1;
        break;
      case 0xE0:
        s.read_modify_write = true;
        s.rmw_column = s.column;
        break;
      case 0xEE:
        // With 0xE0 sent at column 10, three data bytes move the address to 13 and this brings it
        // back to 10. Without a preceding 0xE0 the column stays.
        if (s.read_modify_write) s.column = s.rmw_column;
        s.read_modify_write = false;
        break;
      case 0xE2: {
        // Copied field by field because this reset is narrower than hardware_reset(): display_on,
        // adc_reversed and power_control, among others, survive it. The values come from Settings
        // so that both resets share the same defaults.
        const Settings defaults{};
        s.start_line = defaults.start_line;
        s.column = defaults.column;
        s.page = defaults.page;
        s.com_reversed = defaults.com_reversed;
        s.resistor_ratio = defaults.resistor_ratio;
        s.volume = defaults.volume;
        s.static_indicator = defaults.static_indicator;
        s.read_modify_write = false;
        break;
      }
      case 0xE3:
        break;  // NOP
      case 0xF8:
        pending_ = Pending::BoosterRatio;
        break;
      default:
        diagnostics_->report(Severity::Unimplemented, "lcd",
                             "command " + hex(byte, 2) + " is not modelled");
        break;
    }
  }
}

void St7565Lcd::data(std::uint8_t byte) {
  Settings& s = settings_;
  // The unfinished command is given up, and the byte is still stored as display data.
  if (pending_ != Pending::None) {
    violation("display data where the second byte of a command was due");
    pending_ = Pending::None;
  }
  if (s.page >= kPages || s.column > kLastColumn) {
    violation("display data to page " + std::to_string(s.page) + ", column " +
              std::to_string(s.column) + ", which has no RAM");
    return;
  }
  ram_[static_cast<std::size_t>(s.page)][static_cast<std::size_t>(s.column)] = byte;
  // Once at column 131, further bytes overwrite that column until a command moves the address.
  if (s.column < kLastColumn) ++s.column;
}

PanelImage St7565Lcd::panel() const {
  PanelImage image;
  const Settings& s = settings_;
  image.display_on = reset_line_ && s.display_on;
  // The dots stay clear when the display is off, so images of a blank panel compare equal whatever
  // RAM holds.
  if (!image.display_on) return image;
  for (int y = 0; y < PanelImage::kHeight; ++y) {
    const int line = s.com_reversed ? y : PanelImage::kHeight - 1 - y;
    const int row = (line + s.start_line) % 64;
    for (int x = 0; x < PanelImage::kWidth; ++x) {
      const int column = s.adc_reversed ? kLastColumn - x : x;
      const bool bit = (ram(row / 8, column) >> (row % 8)) & 1;
      // All-points wins over reverse: each dot is dark whatever RAM and the reverse setting say.
      image.set(x, y, s.all_points || (bit != s.reverse));
    }
  }
  return image;
}

}  // namespace velmo::sim
