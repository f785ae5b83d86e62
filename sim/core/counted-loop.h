#pragma once
// Recognises a counted loop: a loop whose passes follow the same instructions, make no access
// outside SRAM, and change registers and SRAM words by the same step every pass (a delay loop
// counting a register or a volatile word down or up). Such a loop can be advanced by whole
// passes at once, with exact results, as long as no pass would branch differently.
//
// A device register read without an effect counts as a load at a fixed address: its value stays
// as it is until a scheduled event, and the passes skipped end before the next one. A sign or
// zero extension may only ever see the same value (it is not a step).
//
// A candidate is first followed for one pass without looking at the registers (most loops fail
// there, at an access outside SRAM or an instruction of the wrong kind, and reading the
// registers is what costs). It is then confirmed over three passes: the same instruction addresses,
// the same cycles and instructions, the same SRAM addresses read and written, and constant steps of
// every register and of every SRAM word written (32-bit words only). Every instruction of the pass
// must be one whose result moves by a constant step when its inputs do: moves, additions and
// subtractions, word loads and stores at fixed addresses, compares and branches (anything else,
// an IT block, a flag-reading instruction other than a branch, a byte store, ends the look).
// A branch depends only on the flags of the compares (and CBZ/CBNZ on its register), and a
// compare's flags stay the same while its operands, their difference and their sum each stay
// in one of three ranges: 0, 1 to 2^31 - 1, 2^31 to 2^32 - 1. So the passes that may be skipped
// are those before the first pass in which any of these values would change its range.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/busy-wait.h"
#include "core/thumb-decoder.h"

namespace velmo::sim {

class CountedLoopDetector {
 public:
  static constexpr std::size_t kMaxOps = 24;
  static constexpr std::size_t kMaxWrites = 4;
  static constexpr std::size_t kMaxReads = 8;
  static constexpr unsigned kPasses = 3;
  // Cycles before a failed loop is looked at again, doubled with each failure in a row up to
  // kMaxQuietShift doublings: a loop that waits on a device fails every time it is looked at.
  static constexpr std::uint64_t kQuiet = 4096;
  static constexpr unsigned kMaxQuietShift = 4;
  static constexpr std::size_t kFailedKept = 8;  // loops remembered as failed
  static constexpr std::size_t kRegisters = BusyWaitDetector::kRegisters;
  using Registers = BusyWaitDetector::Registers;

  // What may be skipped from the current pass boundary on.
  struct Plan {
    BusyWaitDetector::Pass pass;
    std::uint64_t max_passes = 0;  // passes that branch as the last one did
    Registers steps{};             // per pass, of R0-R12, SP, LR (xPSR and PRIMASK: 0)
    std::array<std::uint32_t, kMaxWrites> words{};  // SRAM words written
    std::array<std::uint32_t, kMaxWrites> word_steps{};
    std::size_t word_count = 0;
  };

  // What the detector takes of an instruction: the decoder's step form (core/thumb-decoder.h).
  using Kind = StepKind;
  using Op = Step;
  static constexpr std::uint8_t kImmediate = kNoRegister;
  // The address that a Load reads (its base register, and its offset register or immediate),
  // from the registers before it runs; `read` gives a core register by number (0-15).
  template <class ReadRegister>
  static std::uint32_t load_address(const Op& load, ReadRegister&& read) {
    return read(load.a) + (load.b == kImmediate ? load.imm : read(load.b));
  }

  void reset() { *this = CountedLoopDetector{}; }
  // An access outside SRAM, an exception, a debugger's write: the pass is not a counted one.
  void disturb() {
    if (phase_ != Phase::None) failed_ = true;
  }
  // An access outside SRAM: unlike an exception, it comes again in every pass.
  void access_outside_sram() {
    if (phase_ == Phase::None) return;
    failed_ = true;
    failed_by_access_ = true;
  }
  // A pass is under record and has not failed yet: the run loop tells its instructions.
  bool recording() const { return phase_ != Phase::None && !failed_; }

  // The instruction at `address` (decoded as `decoded`) is about to run in the pass under
  // record; `read` gives a core register by number (0-15).
  template <class ReadRegister>
  void on_instruction(std::uint32_t address, const ThumbInstruction& decoded, ReadRegister&& read) {
    if (failed_) return;
    if (op_index_ >= kMaxOps) {
      failed_ = true;
      return;
    }
    if (pass_ == 0) {
      addresses_[op_index_] = address;
      ops_[op_index_] = decoded.step;
      if (decoded.step.kind == Kind::Other) {
        failed_ = true;
        return;
      }
      op_count_ = op_index_ + 1;
      written_ |= written_registers(decoded);
    } else if (op_index_ >= op_count_ || addresses_[op_index_] != address) {
      failed_ = true;
      return;
    }
    const Op& op = ops_[op_index_];
    if (phase_ == Phase::Record &&
        (op.kind == Kind::Setter || op.kind == Kind::Test || op.kind == Kind::Fixed)) {
      Sample& s = samples_[pass_][op_index_];
      s.a = read(op.a);
      s.b = op.b == kImmediate ? op.imm : read(op.b);
    }
    ++op_index_;
  }
  void on_sram_write(std::uint32_t address, unsigned size, std::uint64_t value);
  void on_sram_read(std::uint32_t address);
  // A device register without a read effect was read (its address, above SRAM's offsets).
  void on_device_read(std::uint32_t address) { on_sram_read(address); }

  // Control went back to `head`. Returns a plan when the pass that just closed was the third
  // of a counted loop at `head`.
  // `read_registers(mask)` gives the registers whose bits `mask` sets (by index in Registers;
  // the others may be left 0).
  template <class ReadRegisters>
  std::optional<Plan> on_backward(std::uint32_t head, std::uint64_t cycle,
                                  std::uint64_t instructions, ReadRegisters&& read_registers) {
    if (phase_ == Phase::None || head != head_) {
      // A candidate left behind after an access outside SRAM failed it counts as a failure of
      // its own loop (one broken into by an interrupt is looked at again when it comes back).
      if (phase_ != Phase::None && failed_by_access_) fail(cycle);
      if (const Failed* f = failed_at(head); f != nullptr && cycle < f->quiet_until) {
        phase_ = Phase::None;
        return std::nullopt;
      }
      probe(head);
      return std::nullopt;
    }
    if (failed_ || op_index_ != op_count_) {
      fail(cycle);
      return std::nullopt;
    }
    if (phase_ == Phase::Probe) {
      // Only the registers that the probed pass can write are read from here on: the others
      // cannot move.
      read_mask_ = written_;
      begin(head, cycle, instructions, read_registers(read_mask_));
      return std::nullopt;
    }
    if (pass_ == 0 && (written_ & ~read_mask_) != 0) {  // not the pass that was probed
      fail(cycle);
      return std::nullopt;
    }
    const BusyWaitDetector::Pass pass{cycle - start_, instructions - start_instructions_};
    if (pass_ == 0) {
      pass0_ = pass;
    } else if (pass.cycles != pass0_.cycles || pass.instructions != pass0_.instructions) {
      fail(cycle);
      return std::nullopt;
    }
    boundaries_[pass_ + 1] = read_registers(read_mask_);
    ++pass_;
    start_ = cycle;
    start_instructions_ = instructions;
    op_index_ = 0;
    if (pass_ < kPasses) {
      writes_[pass_].count = 0;
      reads_[pass_].count = 0;
      return std::nullopt;
    }
    std::optional<Plan> plan = make_plan();
    if (!plan) {
      fail(cycle);
    } else {
      phase_ = Phase::None;  // look afresh after the skip
      if (Failed* f = failed_at(head)) *f = Failed{};
    }
    return plan;
  }

 private:
  enum class Phase : std::uint8_t { None, Probe, Record };
  struct Sample {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
  };
  struct Writes {
    std::array<std::uint32_t, kMaxWrites> address{};
    std::array<std::uint32_t, kMaxWrites> value{};
    std::size_t count = 0;
  };
  struct Reads {
    std::array<std::uint32_t, kMaxReads> address{};
    std::size_t count = 0;
  };

  std::optional<Plan> make_plan() const;
  // make_plan()'s checks over the recorded passes; each true when they hold (filling `plan`).
  bool register_steps(Plan& plan) const;
  bool loads_repeat() const;
  bool word_steps(Plan& plan) const;
  // Passes before any compared value leaves its range (kUnbounded: none moves); nullopt when
  // the compares do not move by constant steps.
  std::optional<std::uint64_t> passes_branching_alike() const;

  // The registers (by index in Registers) that the instruction may write: all of them for one
  // whose writes are not known.
  static std::uint32_t written_registers(const ThumbInstruction& decoded) {
    constexpr std::uint32_t kAll = (1u << kRegisters) - 1;
    constexpr std::uint32_t kXpsrBit = 1u << 15;
    const std::optional<std::uint32_t> w = decoded.registers_written();
    if (!w || (*w & (1u << 15)) != 0) return kAll;  // unknown, or PC
    return (*w & 0x7FFFu) | ((*w & ThumbInstruction::kFlagsWritten) != 0 ? kXpsrBit : 0u);
  }
  void probe(std::uint32_t head) { start(head, Phase::Probe); }
  void begin(std::uint32_t head, std::uint64_t cycle, std::uint64_t instructions,
             const Registers& registers) {
    start(head, Phase::Record);
    start_ = cycle;
    start_instructions_ = instructions;
    boundaries_[0] = registers;
  }
  // A probe and a recording both start at the head's first pass, with nothing written, read or
  // failed yet.
  void start(std::uint32_t head, Phase phase) {
    phase_ = phase;
    head_ = head;
    written_ = 0;
    pass_ = 0;
    op_index_ = 0;
    op_count_ = 0;
    failed_ = false;
    failed_by_access_ = false;
    writes_[0].count = 0;
    reads_[0].count = 0;
  }
  struct Failed {
    std::uint32_t head = 0;
    unsigned in_a_row = 0;  // 0: a free entry
    std::uint64_t quiet_until = 0;
  };
  const Failed* failed_at(std::uint32_t head) const {
    for (const Failed& f : failures_) {
      if (f.in_a_row != 0 && f.head == head) return &f;
    }
    return nullptr;
  }
  Failed* failed_at(std::uint32_t head) {
    return const_cast<Failed*>(std::as_const(*this).failed_at(head));
  }
  void fail(std::uint64_t cycle) {
    phase_ = Phase::None;
    Failed* f = failed_at(head_);
    if (f == nullptr) {
      f = &failures_[next_failed_];
      next_failed_ = (next_failed_ + 1) % kFailedKept;
      *f = Failed{head_, 0, 0};
    }
    // Only a loop that reaches outside SRAM fails the same way each time; one that an interrupt
    // broke into is looked at again soon.
    f->in_a_row = failed_by_access_ ? std::min(f->in_a_row + 1, kMaxQuietShift + 1) : 1;
    f->quiet_until = cycle + (kQuiet << (f->in_a_row - 1));
  }

  Phase phase_ = Phase::None;
  std::uint32_t written_ = 0;    // registers the pass under record may write (by index)
  std::uint32_t read_mask_ = 0;  // those that the probe found, read at the pass boundaries
  bool failed_ = false;
  bool failed_by_access_ = false;
  std::uint32_t head_ = 0;
  std::array<Failed, kFailedKept> failures_{};
  std::size_t next_failed_ = 0;  // the entry a new failed loop takes
  std::uint64_t start_ = 0;
  std::uint64_t start_instructions_ = 0;
  unsigned pass_ = 0;
  std::size_t op_index_ = 0;
  std::size_t op_count_ = 0;
  BusyWaitDetector::Pass pass0_;
  std::array<std::uint32_t, kMaxOps> addresses_{};
  std::array<Op, kMaxOps> ops_{};
  std::array<std::array<Sample, kMaxOps>, kPasses> samples_{};
  std::array<Registers, kPasses + 1> boundaries_{};
  std::array<Writes, kPasses> writes_{};
  std::array<Reads, kPasses> reads_{};
};

}  // namespace velmo::sim
