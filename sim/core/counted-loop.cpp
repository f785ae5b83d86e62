#include "core/counted-loop.h"

#include <algorithm>
#include <limits>

namespace velmo::sim {
namespace {

constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kXpsr = 15;
constexpr std::size_t kPrimask = 16;

// Further steps of `step` (a signed 32-bit step) that keep `x` in its range: 0, 1 to 2^31 - 1,
// or 2^31 to 2^32 - 1.
std::uint64_t steps_in_range(std::uint32_t x, std::uint32_t step) {
  const auto d = static_cast<std::int32_t>(step);
  if (d == 0) return kUnbounded;
  if (x == 0) return 0;
  const std::uint64_t size = d > 0 ? static_cast<std::uint64_t>(d) : -static_cast<std::int64_t>(d);
  const bool low = x < 0x80000000u;
  if (d > 0) return ((low ? 0x7FFFFFFFull : 0xFFFFFFFFull) - x) / size;
  return (x - (low ? 1ull : 0x80000000ull)) / size;
}

}  // namespace

void CountedLoopDetector::on_sram_write(std::uint32_t address, unsigned size, std::uint64_t value) {
  if (phase_ == Phase::None || failed_) return;
  if (size != 4 || (address & 3) != 0 || pass_ >= kPasses) {
    failed_ = true;
    return;
  }
  Writes& w = writes_[pass_];
  for (std::size_t i = 0; i < w.count; ++i) {
    if (w.address[i] == address) {
      w.value[i] = static_cast<std::uint32_t>(value);  // the pass's last value counts
      return;
    }
  }
  if (w.count == kMaxWrites) {
    failed_ = true;
    return;
  }
  w.address[w.count] = address;
  w.value[w.count] = static_cast<std::uint32_t>(value);
  ++w.count;
}

void CountedLoopDetector::on_sram_read(std::uint32_t address) {
  if (phase_ == Phase::None || failed_) return;
  Reads& r = reads_[pass_ < kPasses ? pass_ : kPasses - 1];
  if (r.count == kMaxReads) {
    failed_ = true;
    return;
  }
  r.address[r.count++] = address;
}

std::optional<CountedLoopDetector::Plan> CountedLoopDetector::make_plan() const {
  Plan plan;
  plan.pass = pass0_;
  if (!register_steps(plan) || !loads_repeat() || !word_steps(plan)) return std::nullopt;
  const std::optional<std::uint64_t> passes = passes_branching_alike();
  if (!passes || *passes == kUnbounded) return std::nullopt;  // nothing counts: a busy wait
  plan.max_passes = *passes;
  return plan;
}

bool CountedLoopDetector::register_steps(Plan& plan) const {
  // Registers: the same step every pass; the flags and PRIMASK do not move.
  for (std::size_t r = 0; r < kRegisters; ++r) {
    const std::uint32_t step = boundaries_[1][r] - boundaries_[0][r];
    for (unsigned p = 1; p < kPasses; ++p) {
      if (boundaries_[p + 1][r] - boundaries_[p][r] != step) return false;
    }
    if ((r == kXpsr || r == kPrimask) && step != 0) return false;
    plan.steps[r] = step;
  }
  return true;
}

bool CountedLoopDetector::loads_repeat() const {
  // Loads from SRAM at the same addresses every pass, and every register load was seen there
  // (a load from flash through a register would not be).
  std::size_t loads = 0;
  for (std::size_t i = 0; i < op_count_; ++i) loads += ops_[i].kind == Kind::Load ? 1 : 0;
  for (unsigned p = 0; p < kPasses; ++p) {
    if (reads_[p].count != loads) return false;
    if (!std::equal(reads_[p].address.begin(), reads_[p].address.begin() + loads,
                    reads_[0].address.begin())) {
      return false;
    }
  }
  return true;
}

bool CountedLoopDetector::word_steps(Plan& plan) const {
  // Words written: the same ones every pass, each moving by a constant step.
  const Writes& w0 = writes_[0];
  for (unsigned p = 1; p < kPasses; ++p) {
    if (writes_[p].count != w0.count) return false;
  }
  for (std::size_t i = 0; i < w0.count; ++i) {
    const std::uint32_t step = writes_[1].value[i] - w0.value[i];
    for (unsigned p = 1; p < kPasses; ++p) {
      if (writes_[p].address[i] != w0.address[i]) return false;
      if (writes_[p].value[i] - writes_[p - 1].value[i] != step) return false;
    }
    plan.words[i] = w0.address[i];
    plan.word_steps[i] = step;
  }
  plan.word_count = w0.count;
  return true;
}

std::optional<std::uint64_t> CountedLoopDetector::passes_branching_alike() const {
  // How far the branches stay as they were: every compared value stays in its range.
  std::uint64_t passes = kUnbounded;
  const unsigned last = kPasses - 1;
  for (std::size_t i = 0; i < op_count_; ++i) {
    const Kind kind = ops_[i].kind;
    if (kind != Kind::Setter && kind != Kind::Test && kind != Kind::Fixed) continue;
    const Sample& s = samples_[last][i];
    const Sample& before = samples_[last - 1][i];
    const std::uint32_t da = s.a - before.a;
    const std::uint32_t db = s.b - before.b;
    for (unsigned p = 1; p < kPasses; ++p) {
      if (samples_[p][i].a - samples_[p - 1][i].a != da) return std::nullopt;
      if (samples_[p][i].b - samples_[p - 1][i].b != db) return std::nullopt;
    }
    if (kind == Kind::Fixed) {
      if (da != 0) return std::nullopt;
      continue;
    }
    passes = std::min(passes, steps_in_range(s.a, da));
    if (kind == Kind::Setter) {
      passes = std::min(passes, steps_in_range(s.b, db));
      passes = std::min(passes, steps_in_range(s.a - s.b, da - db));
      passes = std::min(passes, steps_in_range(s.a + s.b, da + db));
    }
  }
  return passes;
}

}  // namespace velmo::sim
