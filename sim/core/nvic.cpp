/*
 * Keeps the interrupt controller's bit words in step as device lines move, registers are written
 * and handlers start and end, and picks the interrupt to take next. A line change, a cleared
 * pending bit and a handler's return all finish in pend_held_lines(), so a device that still
 * asserts its line is not forgotten. Bits outside kImplemented are masked off before they reach
 * the line, enabled or pending words.
 */
#include "core/nvic.h"

namespace velmo::sim {

void Nvic::set_line(unsigned irq, bool asserted) {
  if (irq >= kInterrupts) return;
  const std::uint32_t bit = 1u << (irq % 32);
  const std::size_t word = irq / 32;
  if ((kImplemented[word] & bit) == 0) return;
  // Compares with the old level, so it must come before line_ is updated.
  const bool rising = asserted && (line_[word] & bit) == 0;
  if (asserted) {
    line_[word] |= bit;
  } else {
    line_[word] &= ~bit;
  }
  // A rising line pends even an active interrupt (it runs again after its return); a high one
  // pends an interrupt that is not active.
  if (rising) pending_[word] |= bit;
  pend_held_lines(static_cast<int>(word));
}

void Nvic::set_enabled(int word, std::uint32_t bits) {
  enabled_[index(word)] |= bits & kImplemented[index(word)];
}

void Nvic::clear_enabled(int word, std::uint32_t bits) { enabled_[index(word)] &= ~bits; }

void Nvic::set_pending(int word, std::uint32_t bits) {
  pending_[index(word)] |= bits & kImplemented[index(word)];
}

void Nvic::clear_pending(int word, std::uint32_t bits) {
  pending_[index(word)] &= ~bits;
  pend_held_lines(word);
}

std::uint32_t Nvic::priority_word(int n) const {
  const std::size_t at = 4 * static_cast<std::size_t>(n);
  return std::uint32_t{priority_[at]} | std::uint32_t{priority_[at + 1]} << 8 |
         std::uint32_t{priority_[at + 2]} << 16 | std::uint32_t{priority_[at + 3]} << 24;
}

void Nvic::write_priority_word(int n, std::uint32_t value) {
  for (unsigned byte = 0; byte < 4; ++byte) {
    const unsigned irq = 4 * static_cast<unsigned>(n) + byte;
    // Word 14 covers interrupts 56 to 59, of which only 56 exists; the skipped bytes keep their
    // initial 0.
    if (irq >= kInterrupts || irq == kReserved) continue;  // no field there
    priority_[irq] = static_cast<std::uint8_t>(value >> (8 * byte)) & kPriorityBits;
  }
}

std::optional<unsigned> Nvic::highest_pending() const {
  std::optional<unsigned> best;
  for (std::size_t word = 0; word < kWords; ++word) {
    std::uint32_t ready = pending_[word] & enabled_[word];
    while (ready != 0) {
      const unsigned irq =
          32 * static_cast<unsigned>(word) + static_cast<unsigned>(__builtin_ctz(ready));
      // Drops the lowest set bit, the one just looked at: 0b1100 becomes 0b1000.
      ready &= ready - 1;
      // In number order, so that a tie keeps the lower number.
      if (!best || priority_[irq] < priority_[*best]) best = irq;
    }
  }
  return best;
}

void Nvic::activate(unsigned irq) {
  if (irq >= kInterrupts) return;
  pending_[irq / 32] &= ~(1u << (irq % 32));
  active_[irq / 32] |= 1u << (irq % 32);
}

void Nvic::deactivate(unsigned irq) {
  if (irq >= kInterrupts) return;
  active_[irq / 32] &= ~(1u << (irq % 32));
  // The active bit has to be cleared first, since pend_held_lines() passes over active interrupts.
  pend_held_lines(static_cast<int>(irq / 32));
}

}  // namespace velmo::sim
