#pragma once
// What the console fuzzer checks on the fake panel after a step, kept out of the coverage
// instrumentation: the loops over a thousand panel bytes teach the fuzzer nothing.
#include "console-model.h"
#include "fake-gfx-hw.h"

namespace velmo::fuzz {

// Every data byte of the last step went to a page and column of the 128 x 64 glass.
bool wrote_on_the_glass(const test::FakePanel& panel);
// The panel shows the model's text with the bar at the model's cursor.
bool shows(const test::FakePanel& panel, const ConsoleModel& model);
// The same with the bar hidden: the glyph's own bytes in the cursor cell's left column.
bool shows_without_bar(const test::FakePanel& panel, const ConsoleModel& model);

}  // namespace velmo::fuzz
