#pragma once
// The board live in a terminal (velmo-sim --live): the panel, the LED and its error code, the
// board time and state, EEPROM byte 0 and the newest bus events as trace lines, redrawn in place
// with ANSI escapes each frame. The loop that paces the board and reads the keys is live's.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "core/sim-time.h"
#include "models/bus-log.h"
#include "models/panel.h"
#include "views/terminal-panel.h"

namespace velmo::sim {

// What a frame shows beside the panel and the events.
struct LiveTerminalStatus {
  bool led = false;
  std::string_view led_code;  // "error code 1 (long short), 3 rounds", or empty
  Ticks time = 0;             // simulated time since the reset
  std::string_view state;     // "running", "paused", or why the board stands
  std::uint8_t eeprom_byte0 = 0;
};

class LiveTerminalView {
 public:
  explicit LiveTerminalView(PanelStyle style) : style_(style) {}

  // Written once before the first frame (the cursor hidden, the screen cleared) and once after
  // the last (the cursor back).
  static std::string_view begin() { return "\x1b[?25l\x1b[2J"; }
  static std::string_view end() { return "\x1b[?25h\n"; }

  // After a reset: no events of the old boot stay on the screen.
  void clear_events() { events_.clear(); }
  // The events of the slice that began at `slice_start` (`fresh`), as trace lines; the pin
  // changes of `log` (the whole bus log) just before them give the levels that the SPI lines show.
  void add_events(const BusLog& log, const BusLog& fresh, Ticks slice_start);
  // A new picture of the panel.
  void show_panel(const PanelImage& panel);
  // The whole screen, each line cleared to its end.
  std::string frame(const LiveTerminalStatus& status) const;

 private:
  static constexpr std::size_t kEventLines = 8;

  PanelStyle style_;
  std::deque<std::string> events_;
  std::string panel_text_;
};

}  // namespace velmo::sim
