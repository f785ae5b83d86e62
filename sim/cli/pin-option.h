#pragma once
// --pin NAME=LEVEL[@TIME]: a level driven onto a pin of the chip from outside at a time of every
// boot. NAME is PIOn_m or Pn_m (PIO0_1, P2_11), for a pin the chip has; LEVEL is 0 (low), 1
// (high) or z (let go: the pull-up holds it high); TIME is a number with ms, us, ns or s, or a
// bare number of ms, from 0 to an hour (without @TIME: 0, at the reset).

#include <optional>
#include <string>

#include "simulator/simulator.h"

namespace velmo::sim::cli {

// The input a --pin text gives; throws std::invalid_argument with a one-line message for any
// text that is not one.
PinInput parse_pin_option(const std::string& text);

}  // namespace velmo::sim::cli
