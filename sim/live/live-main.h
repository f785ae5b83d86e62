#pragma once
// The two ways velmo-sim shows the board live: --serve (the page in a browser, live-server.h) and
// --live (the panel in the terminal, redrawn in place). Both run until SIGINT or SIGTERM (or q in
// the terminal) and then save the EEPROM file.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "simulator/simulator.h"
#include "views/terminal-panel.h"

namespace velmo::sim::live {

struct ServeAddress {
  std::string address = "127.0.0.1";
  int port = 0;
  std::vector<std::string> allow_hosts;  // --allow-host: names a page may use beyond the loopback
};

// "8080", "0.0.0.0:8080", "[::1]:8080"; nullopt for anything else (a port above 65535, ...).
std::optional<ServeAddress> parse_serve_address(std::string_view text);

// Exit status: 0, or 2 when the server cannot listen or the EEPROM file could not be written
// (one line on `err`).
int serve_live(Image image, const SimulatorOptions& options, const ServeAddress& where,
               std::ostream& out, std::ostream& err);

int terminal_live(Image image, const SimulatorOptions& options, PanelStyle style, std::ostream& out,
                  std::ostream& err);

}  // namespace velmo::sim::live
