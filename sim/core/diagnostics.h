#pragma once
// What the simulated board reports about the firmware's use of it: an access that no model
// claims, a register of a block whose clock is off, a value a model does not accept, a feature
// a model does not implement. The run loop decides what is fatal (--strict).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/sim-time.h"

namespace velmo::sim {

enum class Severity : std::uint8_t {
  Note,           // worth knowing, never fatal
  Unimplemented,  // the firmware used something the model does not model
  Violation,      // the firmware did something the chip or the part forbids; fatal with --strict
};

struct Report {
  Ticks time;
  std::uint32_t pc;  // the instruction that caused it, 0 when unknown
  Severity severity;
  std::string source;  // the model or block, e.g. "i2c"
  std::string message;
};

class Diagnostics {
 public:
  void report(Severity severity, std::string source, std::string message) {
    reports_.push_back({now_, pc_, severity, std::move(source), std::move(message)});
  }
  // The run loop keeps these current so that reports carry time and PC.
  void set_context(Ticks now, std::uint32_t pc) {
    now_ = now;
    pc_ = pc;
  }
  const std::vector<Report>& reports() const { return reports_; }
  bool has(Severity severity) const {
    for (const Report& r : reports_) {
      if (r.severity == severity) return true;
    }
    return false;
  }
  void clear() { reports_.clear(); }
  // Back to the first `count` reports (a snapshot's restore).
  void truncate(std::size_t count) {
    if (count < reports_.size()) reports_.resize(count);
  }

 private:
  std::vector<Report> reports_;
  Ticks now_ = 0;
  std::uint32_t pc_ = 0;
};

}  // namespace velmo::sim
