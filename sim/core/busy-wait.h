#pragma once
// Recognises a busy wait: a loop whose every pass leaves the core registers as it found them,
// changes no byte of SRAM (a store may write back the value that is there) and makes no access
// with an effect (no peripheral write, no read that pops or clears, no read of the SysTick
// counter). Such a loop repeats unchanged until something outside it changes: a scheduled event
// of a model, or an exception. The run loop may then skip whole passes up to that moment, adding
// the cycles they would have taken, and the results are the same as running them.
//
// A candidate loop is the target of a backward transfer of control. One clean pass measures the
// pass length; when the loop's instructions show that a pass given the same loaded values ends
// in the same state (core/pass-proof.h), that is the confirmation. Otherwise a second pass must
// repeat the length and leave the registers as the first did. The run loop reports every effect
// (disturb()) and every read of a device register (on_device_read()), whose place in the pass
// tells how many passes end before an event can change what they read. A loop that fails is not
// looked at again for a while, so ordinary loops cost little.

#include <array>
#include <cstdint>

namespace velmo::sim {

class BusyWaitDetector {
 public:
  static constexpr std::uint64_t kMaxPass = 256;  // cycles; longer loops are not looked at
  static constexpr std::uint64_t kQuiet = 256;    // cycles before a failed loop is looked at again
  static constexpr std::size_t kRegisters = 17;
  using Registers = std::array<std::uint32_t, kRegisters>;

  void reset() { *this = BusyWaitDetector{}; }
  // Something with an effect happened in the current pass, at `cycle`.
  void disturb(std::uint64_t cycle) {
    disturbed_ = true;
    last_disturb_ = cycle;
  }
  // Nothing with an effect happened from `cycle` on.
  bool undisturbed_since(std::uint64_t cycle) const { return last_disturb_ < cycle; }

  // One pass of a loop: its cycles and its instructions (they differ, since instructions take
  // different numbers of cycles). Zero cycles: no pass.
  struct Pass {
    static constexpr std::uint64_t kNoRead = ~std::uint64_t{0};
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    // Cycles from the pass's start to the start of its last device read; kNoRead for none.
    std::uint64_t last_read = kNoRead;
  };

  // A device register was read by the instruction that starts at `cycle`.
  void on_device_read(std::uint64_t cycle) {
    if (phase_ != Phase::None) last_read_ = cycle - start_;
  }
  // A pass known from an earlier confirmation of the same loop closed at `head`: taken as
  // confirmed, as if its pass had just been measured and proved.
  void adopt(std::uint32_t head, std::uint64_t cycle, std::uint64_t instructions,
             const Pass& pass) {
    begin(head, cycle, instructions);
    pass_ = pass;
    phase_ = Phase::Proven;
    proven_head_ = head;
    last_target_ = head;
  }

  // Control went back to `head` (at or below the previous instruction), the instruction there
  // starting at `cycle`, after `instructions` completed since reset. Returns the pass when the
  // pass that just closed at `head` is confirmed to repeat; a zero pass otherwise.
  // `proven(instructions)` tells whether the loop's code shows that a pass of that many
  // instructions repeats itself; `read_registers` is called only for candidates that it does
  // not prove and that have passed the cheaper checks.
  template <class Proven, class ReadRegisters>
  Pass on_backward(std::uint32_t head, std::uint64_t cycle, std::uint64_t instructions,
                   Proven&& proven, ReadRegisters&& read_registers) {
    const bool tight = head == last_target_;  // no other backward branch since the last one here
    last_target_ = head;
    if (phase_ == Phase::None || head != head_) {
      // Keep a candidate whose pass may still close (its loop calls, returns or has an inner
      // branch), unless this is a tighter loop of its own.
      if (phase_ != Phase::None && !tight && cycle - start_ <= kMaxPass) return {};
      if (head == failed_head_ && cycle < quiet_until_) return {};
      begin(head, cycle, instructions);
      return {};
    }
    const Pass pass{cycle - start_, instructions - start_instructions_, last_read_};
    if (disturbed_ || pass.cycles > kMaxPass) {
      // An effect (an access, an exception) or a long way round: measure afresh from here.
      begin(head, cycle, instructions);
      return {};
    }
    start_ = cycle;
    start_instructions_ = instructions;
    last_read_ = Pass::kNoRead;
    if (phase_ == Phase::Timing) {
      pass_ = pass;
      if (proven(pass.instructions)) {
        phase_ = Phase::Proven;
        proven_head_ = head;
        return pass_;
      }
      registers_ = read_registers();
      phase_ = Phase::Registers;
      return {};
    }
    if (pass.cycles != pass_.cycles || pass.instructions != pass_.instructions ||
        (phase_ == Phase::Registers && read_registers() != registers_)) {
      fail(cycle);
      return {};
    }
    return pass_;
  }

  // True while a candidate is measured: only then do effects matter.
  bool watching() const { return phase_ != Phase::None; }
  // The head of the last loop whose code proved it a busy wait (not a counted loop, then).
  std::uint32_t proven_head() const { return proven_head_; }
  // The candidate under way was confirmed by its code, not by comparing registers.
  bool confirmed_by_proof() const { return phase_ == Phase::Proven; }

 private:
  enum class Phase : std::uint8_t { None, Timing, Registers, Proven };

  void begin(std::uint32_t head, std::uint64_t cycle, std::uint64_t instructions) {
    phase_ = Phase::Timing;
    head_ = head;
    start_ = cycle;
    start_instructions_ = instructions;
    last_read_ = Pass::kNoRead;
    disturbed_ = false;
  }
  void fail(std::uint64_t cycle) {
    phase_ = Phase::None;
    failed_head_ = head_;
    quiet_until_ = cycle + kQuiet;
  }

  Phase phase_ = Phase::None;
  std::uint32_t head_ = 0;
  std::uint32_t last_target_ = 0;
  std::uint32_t failed_head_ = 0;
  std::uint32_t proven_head_ = ~0u;
  std::uint64_t start_ = 0;  // cycle at which the current pass began
  std::uint64_t start_instructions_ = 0;
  Pass pass_;
  std::uint64_t quiet_until_ = 0;
  std::uint64_t last_read_ = Pass::kNoRead;  // in the pass under way
  std::uint64_t last_disturb_ = 0;           // the cycle of the last effect
  bool disturbed_ = false;
  Registers registers_{};
};

}  // namespace velmo::sim
