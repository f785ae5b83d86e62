/*
 * Keeps the newest bus events and the last panel picture as text, and joins them with the status
 * into one string that repaints the terminal from its top-left corner. add_events and show_panel
 * store finished text, so frame only assembles it and changes no state.
 */
#include "views/live-terminal.h"

#include <algorithm>
#include <cstdio>

#include "views/trace.h"

namespace velmo::sim {
namespace {

std::string format_seconds(Ticks t) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.3f s", static_cast<double>(t) / kTicksPerSecond);
  return text;
}

}  // namespace

void LiveTerminalView::add_events(const BusLog& log, const BusLog& fresh, Ticks slice_start) {
  BusLog recent = fresh;
  const std::size_t new_pins = fresh.pins.size();
  // Up to 16 pin changes before the fresh ones are taken as context, which relies on the fresh
  // ones being the tail of the log. With 20 logged and 10 fresh, 20 is below 26, so the start is
  // 0; the unsigned subtraction would wrap.
  const std::size_t from = log.pins.size() >= new_pins + 16 ? log.pins.size() - new_pins - 16 : 0;
  recent.pins.assign(log.pins.begin() + static_cast<std::ptrdiff_t>(from), log.pins.end());
  // A fresh event can begin before the slice does, so the earliest one moves the cut back. Context
  // lines older than the cut are not queued.
  Ticks first_new = slice_start;
  if (!fresh.pins.empty()) first_new = std::min(first_new, fresh.pins.front().time);
  if (!fresh.i2c.empty()) first_new = std::min(first_new, fresh.i2c.front().begin);
  if (!fresh.spi.empty()) first_new = std::min(first_new, fresh.spi.front().begin);
  if (!fresh.lcd.empty()) first_new = std::min(first_new, fresh.lcd.front().time);
  for (const TraceLine& line : trace_lines(recent)) {
    if (line.time < first_new) continue;
    events_.push_back(format_trace_line(line));
    if (events_.size() > kEventLines) events_.pop_front();
  }
}

void LiveTerminalView::show_panel(const PanelImage& panel) {
  panel_text_ = render_panel(panel, style_);
}

std::string LiveTerminalView::frame(const LiveTerminalStatus& status) const {
  std::string screen = "\x1b[H";
  std::size_t start = 0;
  while (start < panel_text_.size()) {
    const std::size_t end = panel_text_.find('\n', start);
    screen += panel_text_.substr(start, end - start) + "\x1b[K\n";
    start = end == std::string::npos ? panel_text_.size() : end + 1;
  }
  screen +=
      std::string("LED ") + (status.led ? "●" : "○") + "  " +
      (status.led_code.empty() ? std::string("no error code") : std::string(status.led_code)) +
      "\x1b[K\n";
  screen += "board time " + format_seconds(status.time) + "   " + std::string(status.state) +
            "   EEPROM byte 0: " + std::to_string(status.eeprom_byte0) + "\x1b[K\n";
  screen += "q quits (the EEPROM file is saved), r resets\x1b[K\n\x1b[K\n";
  // Unused rows are written as blanks, which erases events still on the screen after clear_events.
  for (std::size_t i = 0; i < kEventLines; ++i) {
    screen += (i < events_.size() ? events_[i] : std::string()) + "\x1b[K\n";
  }
  return screen;
}

}  // namespace velmo::sim
