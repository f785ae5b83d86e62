#pragma once
// The bench's one table: footprint by section and module, the stack bound beside the measured
// mark, the boot time beside its floor, the LED's blink unit and i2c_start's limit, the boot time
// and the unit beside what the simulator gave before its instruction timing, and the simulator's
// speed.

#include <ostream>
#include <string>

#include "boot-floor.h"
#include "budgets.h"
#include "footprint.h"
#include "sim-run.h"
#include "stack-analysis.h"

namespace velmo::bench {

struct BenchFigures {
  Footprint footprint;
  StackReport stack;
  MeasuredBoot normal;
  MeasuredBoot absent;        // the EEPROM never acknowledges
  double start_limit_ms = 0;  // i2c_start's wait for a START that never comes
  BootFloor floor;
};

void print_report(std::ostream& out, const BenchFigures& f, const Budgets& budgets,
                  const Goals& goals);

}  // namespace velmo::bench
