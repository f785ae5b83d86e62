#pragma once
// Records the firmware's counted busy loops (host builds report each loop's rounds through
// host_busy_loop) together with the LED's level on the fake bus, as one timeline: "lit 3",
// "dark 1", ... in units of `unit_rounds`. Lets a test read a blink pattern and leave a blinker
// that never returns: after `loops` loops the next one throws LoopsSpent. A timeline may die
// before its bus: the bus then no longer reaches it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake-bus.h"
#include "installed.h"

namespace velmo::test {

struct LoopsSpent : std::runtime_error {
  LoopsSpent() : std::runtime_error("busy loops: budget spent") {}
};

class BlinkTimeline : public Installed<BlinkTimeline> {
 public:
  // The LED is bit `bit` of the data register at `data_reg`, written through `bus`.
  BlinkTimeline(FakeBus& bus, std::uint32_t data_reg, std::uint32_t bit, std::uint32_t unit_rounds,
                std::size_t loops);

  // Steps in order, a step being "lit N" or "dark N" for N units of busy loop. A loop that is
  // not a whole number of units shows as "rounds R".
  const std::vector<std::string>& steps() const { return steps_; }
  // Every level the LED was written with, in order (true = lit).
  const std::vector<bool>& led_writes() const { return led_->writes; }

  void loop(std::uint32_t rounds);

 private:
  struct Led {
    bool lit = false;
    std::vector<bool> writes;
  };
  std::uint32_t unit_rounds_;
  std::size_t loops_left_;
  std::shared_ptr<Led> led_ = std::make_shared<Led>();  // shared with the bus observer
  std::vector<std::string> steps_;
};

}  // namespace velmo::test
