/*
 * Pairs the firmware's busy loops with the LED level at that moment: a bus observer follows one
 * register bit, and loop() turns each counted loop into a step.
 */
#include "busy-loop.h"

#include <gtest/gtest.h>

namespace velmo::test {

BlinkTimeline::BlinkTimeline(FakeBus& bus, std::uint32_t data_reg, std::uint32_t bit,
                             std::uint32_t unit_rounds, std::size_t loops)
    : unit_rounds_(unit_rounds), loops_left_(loops) {
  // Only a weak pointer is captured, because the observer stays registered on the bus after the
  // timeline dies.
  bus.on_access([weak = std::weak_ptr<Led>(led_), data_reg, bit](const Access& a) {
    const std::shared_ptr<Led> led = weak.lock();
    if (!led || a.op != Op::Write || a.addr != data_reg) return;
    led->lit = ((a.value >> bit) & 1U) != 0;
    led->writes.push_back(led->lit);
  });
}

void BlinkTimeline::loop(std::uint32_t rounds) {
  if (loops_left_ == 0) throw LoopsSpent();
  --loops_left_;
  // With 1000 rounds a unit, 3000 become 3 units but 2500 stay "rounds 2500"; unit_rounds must not
  // be zero.
  if (rounds % unit_rounds_ != 0) {
    steps_.push_back("rounds " + std::to_string(rounds));
    return;
  }
  steps_.push_back((led_->lit ? "lit " : "dark ") + std::to_string(rounds / unit_rounds_));
}

}  // namespace velmo::test

// The firmware's busy loops report here on the host.
void host_busy_loop(std::uint32_t rounds) {
  if (velmo::test::BlinkTimeline* timeline = velmo::test::BlinkTimeline::current()) {
    timeline->loop(rounds);
  }
}
