#pragma once
// What the simulated board reports about the firmware's use of it: an access that no model
// claims, a register of a block whose clock is off, a value a model does not accept, a feature
// a model does not implement, a block of the chip that has no model. The run loop decides what
// is fatal (--strict).

#include <cstdint>
#include <string>
#include <unordered_map>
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
  std::uint64_t count = 1;  // how often it was made; time and PC are those of the first
  // Ends a --strict run as a Violation does (an access to a block of the chip that no model
  // has).
  bool ends_strict = false;
};

// Bounded: a report made again (same severity, source and message) only counts up the one
// kept, and past kMaxKept different reports the rest are counted in dropped(), not kept. A
// firmware that stores to an unclaimed address in a loop for 30 s of board time thus costs one
// report, not one per store.
class Diagnostics {
 public:
  static constexpr std::size_t kMaxKept = 10000;

  static constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);

  // Returns where the report is kept (kNotKept when it is not), for count_again(). A Violation
  // ends a --strict run, and so does a report made `ends_strict`.
  std::size_t report(Severity severity, std::string source, std::string message,
                     bool ends_strict = false) {
    std::string key;
    key.reserve(source.size() + message.size() + 2);
    key += static_cast<char>('0' + static_cast<int>(severity));
    key += source;
    key += '\n';
    key += message;
    if (const auto it = index_.find(key); it != index_.end()) {
      ++reports_[it->second].count;
      return it->second;
    }
    if (reports_.size() >= kMaxKept) {
      ++dropped_;
      if (severity == Severity::Violation) dropped_violation_ = true;
      if (ends_strict) dropped_ending_strict_ = true;
      return kNotKept;
    }
    index_.emplace(std::move(key), reports_.size());
    reports_.push_back(
        {now_, pc_, severity, std::move(source), std::move(message), 1, ends_strict});
    return reports_.size() - 1;
  }
  // The same report once more, by where report() kept it, without making its text again: the
  // fast way for a firmware that repeats one access in a loop. False when `generation` is not
  // generation() (the reports were cleared or cut back since) or nothing is kept there.
  bool count_again(std::size_t index, std::uint64_t generation) {
    if (generation != generation_ || index >= reports_.size()) return false;
    ++reports_[index].count;
    return true;
  }
  std::uint64_t generation() const { return generation_; }
  // The run loop keeps these current so that reports carry time and PC.
  void set_context(Ticks now, std::uint32_t pc) {
    now_ = now;
    pc_ = pc;
  }
  const std::vector<Report>& reports() const { return reports_; }
  // Reports that were not kept because kMaxKept different ones were.
  std::uint64_t dropped() const { return dropped_; }
  // A Violation was among them.
  bool dropped_violation() const { return dropped_violation_; }
  // A report that ends a --strict run was among them.
  bool dropped_ending_strict() const { return dropped_violation_ || dropped_ending_strict_; }
  bool has(Severity severity) const {
    if (severity == Severity::Violation && dropped_violation_) return true;
    for (const Report& r : reports_) {
      if (r.severity == severity) return true;
    }
    return false;
  }
  void clear() {
    ++generation_;
    reports_.clear();
    index_.clear();
    dropped_ = 0;
    dropped_violation_ = false;
    dropped_ending_strict_ = false;
  }
  // Back to the first `count` reports (a snapshot's restore). The counts of the reports kept
  // are not cut back.
  void truncate(std::size_t count) {
    if (count >= reports_.size()) return;
    ++generation_;
    reports_.resize(count);
    index_.clear();
    for (std::size_t i = 0; i < reports_.size(); ++i) {
      const Report& r = reports_[i];
      index_.emplace(
          static_cast<char>('0' + static_cast<int>(r.severity)) + r.source + '\n' + r.message, i);
    }
  }

 private:
  std::vector<Report> reports_;
  std::unordered_map<std::string, std::size_t> index_;  // key: severity, source, message
  std::uint64_t dropped_ = 0;
  std::uint64_t generation_ = 0;
  bool dropped_violation_ = false;
  bool dropped_ending_strict_ = false;
  Ticks now_ = 0;
  std::uint32_t pc_ = 0;
};

}  // namespace velmo::sim
