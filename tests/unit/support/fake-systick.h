#pragma once
// Fake of time/systick: the test decides what each systick_get_ticks call returns, so timers and
// mdelay run without a host clock.
//
// The tick either holds a value (set) or answers a script, one value per read. A read past the
// end of a script throws TicksSpent: code that waits longer than the script fails the test
// instead of hanging it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "installed.h"

namespace velmo::test {

struct TicksSpent : std::runtime_error {
  TicksSpent() : std::runtime_error("fake tick: read past the end of the script") {}
};

class FakeTicks : public Installed<FakeTicks> {
 public:
  void set(std::uint32_t ticks) {
    value_ = ticks;
    script_.clear();
    next_ = 0;
  }
  void script(std::vector<std::uint32_t> values) {
    script_ = std::move(values);
    next_ = 0;
  }
  // Reads of the script that are still to come.
  std::size_t unread() const { return script_.size() - next_; }
  std::size_t reads() const { return reads_; }
  int init_calls() const { return init_calls_; }

  std::uint32_t read();
  void init() { ++init_calls_; }

 private:
  std::uint32_t value_ = 0;
  std::vector<std::uint32_t> script_;
  std::size_t next_ = 0;
  std::size_t reads_ = 0;
  int init_calls_ = 0;
};

}  // namespace velmo::test
