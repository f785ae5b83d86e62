/*
 * Decides from the flash contents whether a reset enters ISP, carries bytes between engine and
 * terminal until the session ends, and writes the resulting flash to the board.
 */
#include "isp/isp-session.h"

#include "simulator/door.h"

namespace velmo::sim::isp {

bool user_code_valid(std::span<const std::uint8_t> flash) {
  if (flash.size() < 32) return false;
  // The sum wraps modulo 2^32, so one word can cancel the other seven.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 32; i += 4) {
    sum += flash[i] | flash[i + 1] << 8 | flash[i + 2] << 16 |
           static_cast<std::uint32_t>(flash[i + 3]) << 24;
  }
  return sum == 0;
}

bool isp_entered(std::span<const std::uint8_t> flash) {
  return isp_pin_sampled(crp_level_of_flash(flash), user_code_valid(flash));
}

SessionEnd serve(IspEngine& engine, PseudoTerminal& terminal) {
  for (;;) {
    const auto bytes = terminal.read(std::chrono::milliseconds(100));
    if (!bytes) return {};
    engine.feed(*bytes);
    // Output goes out before go_address() is looked at, so the host still receives the answer to
    // its G.
    if (const std::string out = engine.take_output(); !out.empty() && !terminal.write(out)) {
      return {};
    }
    if (engine.go_address()) return {engine.go_address()};
  }
}

void install_flash(Door& board, const IspEngine& engine) {
  (void)board.erase_flash(0, IspEngine::kFlashSize);
  (void)board.program_flash(0, engine.flash());
}

}  // namespace velmo::sim::isp
