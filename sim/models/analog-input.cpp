/*
 * Checks waveforms, evaluates them at a given time and formats voltages. Evaluation relies on what
 * invalid() enforces: at least one point, and times that strictly rise.
 */
#include "models/analog-input.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace velmo::sim {

std::optional<std::string> AnalogInput::invalid(const std::vector<AnalogPoint>& points) {
  if (points.empty()) return "an analog input needs at least one voltage";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (points[i].microvolts > kMaxMicrovolts) {
      return volts_text(points[i].microvolts) + " is above the input range of 0 to " +
             volts_text(kMaxMicrovolts);
    }
    // Equal times are refused too: they would make the time difference microvolts_at() divides by
    // zero.
    if (i > 0 && points[i].at <= points[i - 1].at) {
      return "the waveform's times must rise from one point to the next";
    }
  }
  return std::nullopt;
}

std::optional<AnalogInput> AnalogInput::waveform(std::vector<AnalogPoint> points) {
  if (invalid(points)) return std::nullopt;
  AnalogInput input;
  input.points_ = std::move(points);
  return input;
}

std::uint32_t AnalogInput::microvolts_at(Ticks time) const {
  // Finds the first point strictly later than `time`, so a time exactly on a point yields that
  // point's voltage.
  const auto after = std::ranges::upper_bound(points_, time, {}, &AnalogPoint::at);
  if (after == points_.begin()) return points_.front().microvolts;
  if (after == points_.end()) return points_.back().microvolts;
  const AnalogPoint& a = *(after - 1);
  const AnalogPoint& b = *after;
  // Rounded to the nearest microvolt: the same time always gives the same voltage.
  const double fraction = static_cast<double>(time - a.at) / static_cast<double>(b.at - a.at);
  // Taken in floating point because a falling segment is negative and would wrap in unsigned
  // arithmetic. From 0 V at tick 0 to 1 V at tick 100, tick 25 gives 250,000 µV.
  const double rise = static_cast<double>(b.microvolts) - static_cast<double>(a.microvolts);
  return static_cast<std::uint32_t>(std::llround(a.microvolts + fraction * rise));
}

std::string volts_text(std::uint32_t microvolts) {
  // Rounds to the nearest millivolt: 1,649,500 µV shows as 1.650 V.
  const std::uint32_t millivolts = (microvolts + 500) / 1000;
  char text[32];
  std::snprintf(text, sizeof text, "%u.%03u V", millivolts / 1000, millivolts % 1000);
  return text;
}

}  // namespace velmo::sim
