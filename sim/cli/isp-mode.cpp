/*
 * Puts a flash-tool session in front of the ordinary boots. run_isp asks whether the flash content
 * lets the boot ROM enter ISP; if so, it serves one session on a pseudo-terminal with an engine
 * built from the simulator's flash, installs the result in the simulator and calls `boot`. If not,
 * it calls `boot` at once.
 */
#include "cli/isp-mode.h"

#include <fstream>
#include <iostream>

#include "isp/isp-session.h"

namespace velmo::sim::cli {
namespace {

bool save_flash(const std::filesystem::path& file, const std::vector<std::uint8_t>& flash) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
  out.close();
  // close() sets the fail bit when the last buffered bytes cannot be written, so this one test
  // covers opening, writing and closing.
  return static_cast<bool>(out);
}

}  // namespace

int run_isp(const CliOptions& o, Simulator& sim, std::ostream& out,
            const std::function<int(Simulator&)>& boot) {
  const std::span<const std::uint8_t> flash = sim.flash();
  if (!isp::isp_entered(flash)) {
    out << "ISP: not entered: code read protection " << describe(crp_level_of_flash(flash))
        << " keeps the boot ROM from sampling PIO0_1 while the user code is valid; the image "
           "starts\n";
    return boot(sim);
  }
  isp::IspEngine engine(flash);
  isp::PseudoTerminal terminal;
  out << "ISP: " << terminal.path() << "\n"
      << "ISP: waiting for the flash tool, e.g. lpc21isp -hex IMAGE.hex " << terminal.path()
      << " 115200 12000\n";
  if (engine.crp_level() != CrpLevel::None) {
    out << "ISP: code read protection " << describe(engine.crp_level()) << "\n";
  }
  // The user needs the terminal's path before serve() starts waiting for the host.
  out.flush();
  const isp::SessionEnd end = isp::serve(engine, terminal);
  if (end.go) {
    out << "ISP: the host sent G " << *end.go << " T: the board resets\n";
  } else {
    out << "ISP: the host closed the line: the board resets\n";
  }
  out.flush();
  isp::install_flash(sim, engine);
  // A failed save returns before `boot` is called, so the run ends without a boot.
  if (!o.save_flash.empty() && !save_flash(o.save_flash, engine.flash())) {
    std::cerr << "velmo-sim: cannot write " << o.save_flash.string() << "\n";
    return 2;
  }
  return boot(sim);
}

}  // namespace velmo::sim::cli
