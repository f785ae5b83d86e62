#include "firmware/led-code.h"

#include <algorithm>

namespace velmo::sim {
namespace {

struct Period {
  Ticks begin;
  Ticks end;
  bool lit;
  Ticks length() const { return end - begin; }
};

// The firmware's codes, index = code.
const std::vector<std::vector<Flash>>& known_codes() {
  static const std::vector<std::vector<Flash>> codes = {
      {},
      {Flash::Long, Flash::Short},
      {Flash::Short, Flash::Short, Flash::Short, Flash::Long},
  };
  return codes;
}

}  // namespace

std::optional<std::vector<Flash>> led_code_symbols(unsigned code) {
  if (code == 0 || code >= known_codes().size()) return std::nullopt;
  return known_codes()[code];
}

namespace {

Ticks shorter(Ticks unit, Ticks length) {
  return length != 0 && (unit == 0 || length < unit) ? length : unit;
}

std::optional<unsigned> code_of(const std::vector<Flash>& symbols) {
  const auto& codes = known_codes();
  for (unsigned c = 1; c < codes.size(); ++c) {
    if (codes[c] == symbols) return c;
  }
  return std::nullopt;
}

}  // namespace

void LedCodeDecoder::add(Ticks time, bool level) {
  if (level == level_) return;
  const Period p{time - since_, level_};
  level_ = level;
  since_ = time;
  if (periods_.empty() && !p.lit) return;  // dark until the first flash: no part of a code
  if (!periods_.empty()) min_before_last_ = shorter(min_before_last_, periods_.back().length);
  periods_.push_back(p);
  // The unit over the completed periods as the next look will see it.
  const Ticks unit = unit_for(level_);
  if (unit != unit_) {
    unit_ = unit;
    reclassify();
  } else {
    classify(p);
  }
}

// Only lit periods that have ended, and the dark periods between two of them, give the unit:
// the period that ends the history (the one under way if dark, else the last completed dark
// one) does not.
Ticks LedCodeDecoder::unit_for(bool ongoing_lit) const {
  if (periods_.empty()) return 0;
  return ongoing_lit ? min_before_last_ : shorter(min_before_last_, periods_.back().length);
}

void LedCodeDecoder::classify(const Period& p) {
  if (p.lit) {
    open_.push_back(p.length > 2 * unit_ ? Flash::Long : Flash::Short);
  } else if (2 * p.length > 5 * unit_ && !open_.empty()) {
    rounds_ = !groups_.empty() && groups_.back() == open_ ? rounds_ + 1 : 1;
    groups_.push_back(std::move(open_));
    open_.clear();
  }
}

void LedCodeDecoder::reclassify() {
  groups_.clear();
  open_.clear();
  rounds_ = 0;
  if (unit_ == 0) return;
  for (const Period& p : periods_) classify(p);
}

std::optional<LedCode> LedCodeDecoder::code(Ticks now) const {
  if (periods_.empty()) return std::nullopt;
  const bool ongoing_dark = !level_;
  // The history as the decoder sees it: the completed periods and, if dark, the one under way;
  // at least two are needed.
  if (periods_.size() + (ongoing_dark ? 1 : 0) < 2) return std::nullopt;
  const Ticks unit = unit_for(level_);
  if (unit == 0) return std::nullopt;
  LedCodeDecoder copy_if_needed;
  const LedCodeDecoder* d = this;
  if (unit != unit_) {  // cannot happen after add(), kept for safety
    copy_if_needed = *this;
    copy_if_needed.unit_ = unit;
    copy_if_needed.reclassify();
    d = &copy_if_needed;
  }
  const std::vector<Flash>* last = d->groups_.empty() ? nullptr : &d->groups_.back();
  unsigned rounds = d->rounds_;
  const Ticks ongoing = now - since_;
  if (ongoing_dark && 2 * ongoing > 5 * unit && !d->open_.empty()) {
    // The dark period under way ends the open group.
    rounds = last != nullptr && *last == d->open_ ? rounds + 1 : 1;
    last = &d->open_;
  }
  if (last == nullptr) return std::nullopt;
  LedCode code;
  code.symbols = *last;
  code.unit = unit;
  code.rounds = rounds;
  code.code = code_of(code.symbols);
  return code;
}

std::optional<LedCode> decode_led_code(std::span<const PinChange> pins, PinCode led, Ticks now) {
  LedCodeDecoder decoder;
  for (const PinChange& change : pins) {
    if (change.pin == led && change.time <= now) decoder.add(change.time, change.level);
  }
  return decoder.code(now);
}

std::string describe_flashes(const std::vector<Flash>& symbols) {
  std::string text;
  for (Flash f : symbols) {
    if (!text.empty()) text += ' ';
    text += f == Flash::Long ? "long" : "short";
  }
  return text;
}

std::string describe(const LedCode& code) {
  std::string text = code.code ? "error code " + std::to_string(*code.code) : "unknown code";
  text += " (" + describe_flashes(code.symbols) + "), " + std::to_string(code.rounds) +
          (code.rounds == 1 ? " round" : " rounds");
  return text;
}

}  // namespace velmo::sim
