// Resets from inside the chip: a block's request and the core's SYSRESETREQ, passed on to the
// core, which comes back at the next instruction boundary for the blocks' reset.
#include <cstdio>
#include <string>

#include "board/board.h"

namespace velmo::sim {

void Board::request(ResetSource source) {
  // The first request until the reset is taken names it, and its time is the reset's: the
  // core goes on to the next instruction boundary only.
  if (!s_.reset_requested) s_.reset_requested = ChipReset{scheduler_.now(), source};
  if (reset_line_ != nullptr) reset_line_->request_chip_reset();
}

void Board::set_event_may_reset(bool may) {
  if (std::exchange(s_.event_may_reset, may) != may && reset_line_ != nullptr) {
    reset_line_->event_resets_changed();
  }
}

void Board::chip_reset() {
  const ChipReset reset =
      s_.reset_requested.value_or(ChipReset{scheduler_.now(), ResetSource::ResetPin});
  s_.reset_requested.reset();
  if (s_.chip_resets.size() < kChipResetsKept) s_.chip_resets.push_back(reset);
  const ResetSource source = reset.source;
  char when[32];
  std::snprintf(when, sizeof when, "%.3f ms", to_ms(reset.time));
  diagnostics_.report(Severity::Note, "reset",
                      std::string(velmo::sim::describe(source)) + " at " + when +
                          ": the core starts again from the vector table");
  s_.sysctl.set_reset_source(source);
  reset_blocks();
}

}  // namespace velmo::sim
