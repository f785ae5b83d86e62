#pragma once
// The memory routing's reports of accesses it cannot serve (no register there, a size the
// models do not take, an unmodelled core peripheral). A loop that polls such a register makes
// the same access again and again: the same access as the last one reported is counted again
// without making its report's text, which costs far more than the access.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/diagnostics.h"

namespace velmo::sim {

class AccessReports {
 public:
  struct Access {
    int kind;  // which of the routing's reports
    std::uint32_t address;
    std::uint32_t value;
    unsigned size;
    std::uint32_t pc;
    bool operator==(const Access&) const = default;
  };

  // `diagnostics` outlives this.
  explicit AccessReports(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

  // Reports `access` with the text `message()` makes, or counts it again when it is the last
  // one reported and that report is still kept. True when the report is kept.
  bool report(const Access& access, Severity severity, const char* source,
              const std::function<std::string()>& message) {
    if (last_ == access && diagnostics_.count_again(last_index_, last_generation_)) return true;
    last_ = access;
    last_generation_ = diagnostics_.generation();
    last_index_ = diagnostics_.report(severity, source, message());
    return last_index_ != Diagnostics::kNotKept;
  }

 private:
  Diagnostics& diagnostics_;
  std::optional<Access> last_;
  std::size_t last_index_ = 0;
  std::uint64_t last_generation_ = 0;
};

}  // namespace velmo::sim
