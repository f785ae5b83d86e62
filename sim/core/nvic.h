#pragma once
// The NVIC's state for the LPC1343's external interrupts 0 to 56 (exceptions 16 to 72): enable,
// pending, active, the level of each device's line, and the priorities.
//
// Register layout (the user manual UM10375, chapter 6, Table 67): ISER0/1, ICER0/1, ISPR0/1,
// ICPR0/1 and IABR0/1 hold one bit per interrupt (word 0: interrupts 0 to 31, word 1: 32 to 56);
// IPR0 to IPR14 one byte per interrupt, of which the LPC1343 implements bits 7:5 only (eight
// levels, 0 the highest; UM10375 §6.3, Tables 78 to 92). Interrupt 52 is reserved (Table 66):
// its bits and its priority byte read 0 and ignore writes.
//
// A line is level-sensitive as the Cortex-M3's NVIC takes it (the Cortex-M3 Devices Generic
// User Guide, NVIC section, "level-sensitive and pulse interrupts"): the interrupt becomes
// pending when its line rises, and whenever the line is high while the interrupt is not active.
// So a line still asserted when the handler returns, or when software clears the pending bit,
// pends the interrupt again; a line withdrawn leaves a pending interrupt pending.

#include <array>
#include <cstdint>
#include <optional>

#include "core/interrupt-line.h"

namespace velmo::sim {

class Nvic {
 public:
  static constexpr unsigned kInterrupts = InterruptLines::kCount;  // 0 to 56
  static constexpr int kWords = 2;
  static constexpr int kPriorityWords = 15;            // IPR0 to IPR14
  static constexpr std::uint8_t kPriorityBits = 0xE0;  // bits 7:5 of each byte
  static constexpr unsigned kReserved = 52;            // UM10375 Table 66

  void reset() { *this = Nvic{}; }

  // Device lines.
  void set_line(unsigned irq, bool asserted);
  bool line(unsigned irq) const { return test(line_, irq); }

  // The bit registers, word `word` (0 or 1). Set and clear take the value written (1 bits act).
  std::uint32_t enabled(int word) const { return enabled_[index(word)]; }
  std::uint32_t pending(int word) const { return pending_[index(word)]; }
  std::uint32_t active(int word) const { return active_[index(word)]; }
  void set_enabled(int word, std::uint32_t bits);
  void clear_enabled(int word, std::uint32_t bits);
  void set_pending(int word, std::uint32_t bits);
  void clear_pending(int word, std::uint32_t bits);
  // IPRn (n below kPriorityWords).
  std::uint32_t priority_word(int n) const;
  void write_priority_word(int n, std::uint32_t value);
  std::uint8_t priority(unsigned irq) const { return priority_[irq]; }

  // Some interrupt is enabled: a device's event may then start a handler.
  bool any_enabled() const { return (enabled_[0] | enabled_[1]) != 0; }
  // Some interrupt is enabled and pending (highest_pending() would find one).
  bool any_ready() const {
    return ((pending_[0] & enabled_[0]) | (pending_[1] & enabled_[1])) != 0;
  }
  bool is_enabled(unsigned irq) const { return test(enabled_, irq); }
  bool is_pending(unsigned irq) const { return test(pending_, irq); }
  bool is_active(unsigned irq) const { return test(active_, irq); }
  // The enabled pending interrupt of the highest priority (the lowest value, then the lowest
  // number); nullopt when none is.
  std::optional<unsigned> highest_pending() const;

  // Exception entry took `irq`: pending becomes active.
  void activate(unsigned irq);
  // Its handler returned: no longer active, and pending again if its line is still high.
  void deactivate(unsigned irq);

 private:
  // The implemented bits of each word: interrupts 0 to 56 less the reserved one.
  static constexpr std::array<std::uint32_t, kWords> kImplemented = {
      0xFFFFFFFFu, 0x01FFFFFFu & ~(1u << (kReserved - 32))};

  static std::size_t index(int word) { return static_cast<std::size_t>(word); }
  static bool test(const std::array<std::uint32_t, kWords>& bits, unsigned irq) {
    return irq < kInterrupts && (bits[irq / 32] >> (irq % 32) & 1u) != 0;
  }
  // Pending again where the line is high and the interrupt is not active.
  void pend_held_lines(int word) {
    pending_[index(word)] |= line_[index(word)] & ~active_[index(word)];
  }

  std::array<std::uint32_t, kWords> enabled_{};
  std::array<std::uint32_t, kWords> pending_{};
  std::array<std::uint32_t, kWords> active_{};
  std::array<std::uint32_t, kWords> line_{};
  std::array<std::uint8_t, 4 * kPriorityWords> priority_{};
};

}  // namespace velmo::sim
