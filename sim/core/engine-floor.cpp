#include "core/engine-floor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "core/engine.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kCode = 0x00000000;
constexpr std::uint32_t kDevice = 0x40000000;

// Counts what it is told and answers every read with 0.
class NullClient final : public EngineClient {
 public:
  void on_instruction(std::uint32_t) override {}
  std::uint64_t on_read(Region, std::uint32_t, unsigned) override { return 0; }
  void on_write(Region, std::uint32_t, unsigned, std::uint64_t) override {}
  void on_unmapped(int, std::uint64_t) override {}
  void on_cpu_exception(std::uint32_t) override {}
  void on_host_error(const char*) noexcept override {}
};

// movs r0, #0; ldr r1, =kDevice; then the pass: two loads (or two moves), adds r0, #1,
// cmp r0, r4, bne; at the end a branch to itself, where the run ends. Five instructions a pass.
std::vector<std::uint8_t> loop_code(bool loads) {
  const std::array<std::uint16_t, 12> halfwords = {
      0x2000,
      0x4904,                                                 // ldr r1, [pc, #16]
      loads ? std::uint16_t{0x680A} : std::uint16_t{0x2200},  // ldr r2, [r1] / movs r2, #0
      loads ? std::uint16_t{0x684B} : std::uint16_t{0x2300},  // ldr r3, [r1, #4] / movs r3, #0
      0x3001,
      0x42A0,
      0xD1FA,
      0xE7FE,  // the end
      0x0000,
      0x0000,
      static_cast<std::uint16_t>(kDevice & 0xFFFF),
      static_cast<std::uint16_t>(kDevice >> 16)};
  std::vector<std::uint8_t> code(0x1000, 0);
  for (std::size_t i = 0; i < halfwords.size(); ++i) {
    code[2 * i] = static_cast<std::uint8_t>(halfwords[i]);
    code[2 * i + 1] = static_cast<std::uint8_t>(halfwords[i] >> 8);
  }
  return code;
}

double seconds_for(bool loads, std::uint32_t passes) {
  NullClient client;
  Engine engine(client);
  std::vector<std::uint8_t> code = loop_code(loads);
  engine.map_code(kCode, code);
  engine.map_callbacks(kDevice, 0x1000, EngineClient::Region::Device);
  engine.write(CoreReg::R4, passes);
  engine.write(CoreReg::Xpsr, 1u << 24);
  const auto start = std::chrono::steady_clock::now();
  (void)engine.run_until(kCode, 14);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

EngineCosts measure_engine_costs(std::uint32_t passes, int rounds) {
  double with_loads = 1e9;
  double without = 1e9;
  for (int i = 0; i < rounds; ++i) {
    with_loads = std::min(with_loads, seconds_for(true, passes));
    without = std::min(without, seconds_for(false, passes));
  }
  EngineCosts costs;
  costs.ns_per_instruction = without * 1e9 / (5.0 * passes);
  costs.ns_per_access = std::max(0.0, (with_loads - without) * 1e9 / (2.0 * passes));
  return costs;
}

}  // namespace velmo::sim
