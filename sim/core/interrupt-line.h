#pragma once
// The wires from the blocks outside the core to its NVIC: the LPC1343's external interrupts 0
// to 56 (the user manual's NVIC chapter lists which block drives which number). A block holds one
// InterruptLine per request it can make and asserts or withdraws it as its own status says; the
// NVIC latches an asserted line as pending, as the Cortex-M3 does for a level-sensitive
// interrupt (the TRM's NVIC chapter): a line still asserted when its handler returns pends
// again.

#include <cstdint>

namespace velmo::sim {

// The NVIC's side of the lines: the core implements it.
class InterruptLines {
 public:
  static constexpr unsigned kCount = 57;  // external interrupts 0 to 56

  virtual ~InterruptLines() = default;
  // The request on line `irq` (below kCount) is asserted (true) or withdrawn (false) at the
  // current simulated time.
  virtual void set_request(unsigned irq, bool asserted) = 0;
};

// A block's end of one line. Unconnected (default-constructed, or before the board is wired to
// a core) it drives nothing, so a model can be tested on its own.
class InterruptLine {
 public:
  InterruptLine() = default;
  InterruptLine(InterruptLines& lines, unsigned irq) : lines_(&lines), irq_(irq) {}

  void set(bool asserted) const {
    if (lines_ != nullptr) lines_->set_request(irq_, asserted);
  }
  void raise() const { set(true); }
  void lower() const { set(false); }
  unsigned irq() const { return irq_; }
  bool connected() const { return lines_ != nullptr; }

 private:
  InterruptLines* lines_ = nullptr;
  unsigned irq_ = 0;
};

}  // namespace velmo::sim
