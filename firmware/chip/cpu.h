#pragma once

// Brings the chip from its 12 MHz RC oscillator to 72 MHz from the crystal through the PLL and
// switches on the block clocks every later module needs. Runs once, first thing after reset.
void cpu_init();
