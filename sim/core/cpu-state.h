#pragma once
// The core registers as a report or a test sees them.

#include <array>
#include <cstdint>
#include <string>

namespace velmo::sim {

struct CpuRegisters {
  std::array<std::uint32_t, 13> r{};  // R0 to R12
  std::uint32_t sp = 0;
  std::uint32_t lr = 0;
  std::uint32_t pc = 0;
  std::uint32_t xpsr = 0;
  std::uint32_t primask = 0;
  std::uint32_t basepri = 0;
  std::uint32_t faultmask = 0;
  std::uint32_t control = 0;
  std::uint32_t msp = 0;
  std::uint32_t psp = 0;

  std::uint32_t ipsr() const { return xpsr & 0x1FF; }
};

// "R0 00000000  R1 ...", four registers a line, then SP, LR, PC and xPSR.
std::string format_registers(const CpuRegisters& regs);

}  // namespace velmo::sim
