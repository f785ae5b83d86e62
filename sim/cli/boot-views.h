#pragma once
// The views that velmo-sim shows after a boot on request: the panel as a PNG, the VCD of the
// wires, the bus trace, the text read back from the panel, and the checks a CI job asks for
// (the screen shows a text, the LED blinks a code).

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "simulator/simulator.h"
#include "views/trace.h"

namespace velmo::sim {

struct ViewRequest {
  std::string lcd_png;                   // --lcd-png FILE
  std::string vcd;                       // --vcd FILE
  std::string uart_file;                 // --uart FILE: the bytes the board sent on TXD
  std::optional<TraceFilter> trace;      // --trace [SOURCES]
  std::string trace_file;                // --trace-file FILE: the trace there, not on `out`
  std::vector<std::string> expect_text;  // --expect-text TEXT, repeatable
  std::optional<unsigned> expect_error;  // --expect-error CODE; 0: no error code blinked
};

// Shows the boot `boot` of `boots` that `sim` has just run: writes the files (cli/output-path.h:
// numbered when there are several boots, a device written as it is), prints the text read back
// from the panel when the image carries the console's font or why it cannot be read, then the
// trace, and checks the expectations. Returns false when one is not met, each with a line on
// `out` saying what was expected and what was there. Throws std::runtime_error when a file
// cannot be written, std::invalid_argument when its path is refused.
bool show_boot_views(const ViewRequest& request, Simulator& sim, const BootResult& result,
                     unsigned boot, unsigned boots, std::ostream& out);

}  // namespace velmo::sim
