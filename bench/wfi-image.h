#pragma once
// The bench's WFI program (wfi-image/program.S), its ELF file's bytes as the build assembled
// it: a firmware that sleeps in WFI between CT32B0's 1 ms match interrupts.

#include <cstdint>
#include <span>

namespace velmo::sim::bench {

std::span<const std::uint8_t> wfi_image();

}  // namespace velmo::sim::bench
