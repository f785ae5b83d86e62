#pragma once
// velmo-sim --isp: the board reset with its ISP request pin (PIO0_1) held low, so that the boot
// ROM answers a flash tool on a pseudo-terminal; when the tool sends G or closes the line, the
// board is reset and boots what is in flash.

#include <functional>
#include <ostream>

#include "cli/options.h"
#include "simulator/simulator.h"

namespace velmo::sim::cli {

// Runs the session on `sim` (whose flash holds the image, or is erased) and then `boot`, whose
// status it returns; 2 when --save-flash cannot be written.
int run_isp(const CliOptions& options, Simulator& sim, std::ostream& out,
            const std::function<int(Simulator&)>& boot);

}  // namespace velmo::sim::cli
