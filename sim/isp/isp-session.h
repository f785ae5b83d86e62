#pragma once
// One ISP session of the simulated board: the reset with PIO0_1 held low (the ISP request), the
// boot ROM answering over a pseudo-terminal until the host sends G or closes the line, and the
// flash it leaves put into the simulator, which then boots it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "isp/isp-engine.h"
#include "isp/pseudo-terminal.h"

namespace velmo::sim {
class Door;
}

namespace velmo::sim::isp {

// The boot ROM's user-code check: vector words 0 to 7 sum to 0.
bool user_code_valid(std::span<const std::uint8_t> flash);

// Whether a reset with PIO0_1 low enters ISP with this flash: always when the user code is not
// valid; otherwise not under NO_ISP or CRP3, where the ROM does not sample the pin and starts the
// user code (UM10375 Fig 63, Table 315).
bool isp_entered(std::span<const std::uint8_t> flash);

struct SessionEnd {
  std::optional<std::uint32_t> go;  // the host's G; nullopt: the host closed the line
};

// Serves the engine over the terminal until the host sends G or closes the line.
SessionEnd serve(IspEngine& engine, PseudoTerminal& terminal);

// The flash the session leaves, written into the board through its door as a programmer writes
// it (whole flash erased, then programmed); the next reset starts it, or refuses it.
void install_flash(Door& board, const IspEngine& engine);

}  // namespace velmo::sim::isp
