// --adc as the command line reads it: voltages and times exact to the microvolt and the tick,
// and every text that is no setting refused with a line that names it.
#include "cli/analog-option.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::sim::cli {
namespace {

// Feeds option texts to parse_adc_options and compares what comes back: for good texts, a channel
// number with its points in ticks and microvolts; for bad ones, a std::invalid_argument whose
// message is searched. A voltage with no time becomes a single point at tick 0, and settings come
// back in the order given. The comparison is between integers, so an error of one microvolt or one
// tick fails.
TEST(AdcOption, ConstantsAndWaveformsAreReadExactly) {
  const std::vector<AnalogSetting> settings = parse_adc_options(
      {"AD0=1.65V", "AD7=800mV", "AD1=0V@0ms,3.3V@10ms", "AD3=1.000001V@250us,0.5mV@1.5s"});
  ASSERT_EQ(settings.size(), 4u);
  EXPECT_EQ(settings[0].first, 0u);
  EXPECT_EQ(settings[0].second.points(), (std::vector<AnalogPoint>{{0, 1'650'000}}));
  EXPECT_EQ(settings[1].first, 7u);
  EXPECT_EQ(settings[1].second.points(), (std::vector<AnalogPoint>{{0, 800'000}}));
  EXPECT_EQ(settings[2].second.points(),
            (std::vector<AnalogPoint>{{0, 0}, {10 * kTicksPerMs, 3'300'000}}));
  // Units are scaled without loss: 1.000001 V is 1,000,001 µV, 0.5 mV is 500 µV, and 1.5 s is
  // three halves of a second's ticks.
  EXPECT_EQ(
      settings[3].second.points(),
      (std::vector<AnalogPoint>{{250 * kTicksPerUs, 1'000'001}, {kTicksPerSecond * 3 / 2, 500}}));
}

TEST(AdcOption, WhatIsNoSettingIsRefusedWithItsText) {
  struct Case {
    std::vector<std::string> texts;
    const char* names;  // in the message
  };
  // The cases go from bad channel names through bad voltages and times to lists whose times are
  // missing, equal or falling, and a channel given twice.
  for (const Case& c : std::vector<Case>{
           {{"AD8=1V"}, "AD0 to AD7"},
           {{"AD=1V"}, "AD0 to AD7"},
           {{"AD00=1V"}, "AD0 to AD7"},
           {{"ADC0=1V"}, "AD0 to AD7"},
           {{"AD0"}, "AD0 to AD7"},
           {{"AD0=1.65"}, "\"1.65\" is not a voltage"},
           {{"AD0=3.7V"}, "\"3.7V\" is not a voltage from 0 to 3.6 V"},
           {{"AD0=-1V"}, "\"-1V\" is not a voltage"},
           {{"AD0=1.V"}, "\"1.V\" is not a voltage"},
           {{"AD0=1.0000001V"}, "is not a voltage"},
           {{"AD0=0x1V"}, "is not a voltage"},
           {{"AD0=1V@"}, "\"\" is not a time"},
           {{"AD0=1V@10"}, "\"10\" is not a time"},
           {{"AD0=1V@3600001ms"}, "is not a time"},
           {{"AD0=1V@0ms,2V"}, "needs its time"},
           {{"AD0=1V,2V@1ms"}, "needs its time"},
           {{"AD0=1V@2ms,2V@1ms"}, "must rise"},
           {{"AD0=1V@1ms,2V@1ms"}, "must rise"},
           {{"AD0=1V", "AD0=2V"}, "AD0 twice"},
       }) {
    try {
      (void)parse_adc_options(c.texts);
      ADD_FAILURE() << c.texts.back() << " was taken";
    } catch (const std::invalid_argument& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.names), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace velmo::sim::cli
