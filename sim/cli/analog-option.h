#pragma once
// --adc CHANNEL=VOLTAGE: the voltage on one of the ADC's inputs, a constant ("AD0=1.65V",
// "AD2=800mV") or a waveform of points VOLTAGE@TIME, linear between them and held before the
// first and after the last ("AD1=0V@0ms,3.3V@10ms"); times are board time since each boot's
// start, in s, ms or us, a fraction allowed. Voltages from 0 to 3.6 V, to the microvolt.

#include <string>
#include <utility>
#include <vector>

#include "models/analog-input.h"

namespace velmo::sim::cli {

// One channel's setting: AD `first`, its input `second`.
using AnalogSetting = std::pair<unsigned, AnalogInput>;

// Every --adc text read, each channel once. Throws std::invalid_argument with a one-line
// message naming the text.
std::vector<AnalogSetting> parse_adc_options(const std::vector<std::string>& texts);

}  // namespace velmo::sim::cli
