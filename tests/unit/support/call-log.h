#pragma once
// The calls that fakes of firmware modules receive, in order, as text ("mdelay(1)"). Tests that
// need one order across several fakes (and the register bus) read it from here.

#include <string>
#include <vector>

#include "installed.h"

namespace velmo::test {

class CallLog : public Installed<CallLog> {
 public:
  void add(std::string call) { calls_.push_back(std::move(call)); }
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls whose text starts with `prefix`.
  std::vector<std::string> starting_with(const std::string& prefix) const;
  void clear() { calls_.clear(); }

 private:
  std::vector<std::string> calls_;
};

// printf-style text of one call; added to the installed log, if any.
void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same text, returned (for expected sequences).
std::string call_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmo::test
