#pragma once
// What velmo-sim prints after a boot, one function per part.

#include <ostream>

#include "debuginfo/symbolizer.h"
#include "simulator/simulator.h"
#include "views/terminal-panel.h"

namespace velmo::sim::cli {

// "boot 2: idle after 1523.456 ms simulated, 0.031 s wall"
void print_boot_line(std::ostream& out, unsigned boot, const BootResult& result, double wall_s);
// "  watchdog reset at 4.012 ms" for each reset from inside the chip in the boot (the first
// few).
void print_chip_resets(std::ostream& out, const Simulator& sim);
// "code read protection: CRP1 (word 0x12345678 at 0x2FC)", when the boot ROM found a level.
void print_protection(std::ostream& out, const Simulator& sim);
// The cause, the PC and the registers of a boot that did not end as the firmware intends; with
// the image's symbols (an ELF), PC and LR by function, file and line, and the backtrace.
void print_failure(std::ostream& out, const BootResult& result, const Simulator& sim,
                   const Symbolizer* symbols);
void print_panel(std::ostream& out, Simulator& sim, PanelStyle style);
// "LED: off", or the error code it blinks.
void print_led(std::ostream& out, Simulator& sim, const BootResult& result);
void print_eeprom(std::ostream& out, Simulator& sim);
// The models' and the core's reports other than notes, a few of each kind.
void print_reports(std::ostream& out, const Simulator& sim);

}  // namespace velmo::sim::cli
