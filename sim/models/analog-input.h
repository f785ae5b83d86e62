#pragma once
// The voltage on one of the ADC's analog inputs over board time: a constant, or a waveform given
// as points (time, volts), linear between two points and held at the first point's voltage
// before it and at the last one's after it. Volts are kept as whole microvolts, so that a
// result worked out from them (models/adc.h) is exact: 1.65 V on a 3.3 V reference is code 512,
// not 511 by a rounding of 1.65 / 3.3. Times are board time since the boot's start.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sim-time.h"

namespace velmo::sim {

struct AnalogPoint {
  Ticks at;
  std::uint32_t microvolts;
  bool operator==(const AnalogPoint&) const = default;
};

class AnalogInput {
 public:
  // The pins' input range is 0 to 3.6 V, never above VDD (UM10375 §20.3, Table 303): a value
  // above VDD converts to the full-scale code.
  static constexpr std::uint32_t kMaxMicrovolts = 3'600'000;

  // 0 V: an input nothing drives. In analog mode the pin's pull-up has no effect (UM10375
  // §7.3.4), so it floats; 0 V stands for that (an assumption: the manual gives no level).
  AnalogInput() = default;
  // Not checked against the range here: the door refuses an input invalid() refuses.
  static AnalogInput constant(std::uint32_t microvolts) {
    AnalogInput input;
    input.points_ = {{0, microvolts}};
    return input;
  }
  // Why `points` make no input (none, times not rising, a voltage out of range), or nullopt.
  static std::optional<std::string> invalid(const std::vector<AnalogPoint>& points);
  // nullopt for points invalid() refuses.
  static std::optional<AnalogInput> waveform(std::vector<AnalogPoint> points);

  std::uint32_t microvolts_at(Ticks time) const;
  const std::vector<AnalogPoint>& points() const { return points_; }
  bool operator==(const AnalogInput&) const = default;

 private:
  std::vector<AnalogPoint> points_ = {{0, 0}};
};

// "1.650 V" for a voltage in microvolts.
std::string volts_text(std::uint32_t microvolts);

}  // namespace velmo::sim
