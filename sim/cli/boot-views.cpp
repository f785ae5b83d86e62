#include "cli/boot-views.h"

#include "views/png-panel.h"
#include "views/screen-text.h"
#include "views/trace.h"
#include "views/vcd.h"

namespace velmo::sim {

bool show_boot_views(const ViewRequest& request, Simulator& sim, const BootResult& result,
                     unsigned boot, unsigned boots, std::ostream& out) {
  const int n = static_cast<int>(boot);
  const int count = static_cast<int>(boots);
  const PanelImage panel = sim.board().panel();
  if (!request.lcd_png.empty()) {
    const std::string path = numbered_path(request.lcd_png, n, count);
    write_panel_png(panel, path);
    out << "panel PNG: " << path << "\n";
  }
  if (!request.vcd.empty()) {
    const std::string path = numbered_path(request.vcd, n, count);
    write_vcd(sim.bus_log(), path, {.end = result.time});
    out << "VCD: " << path << "\n";
  }

  bool met = true;
  const auto font = font_from_image(sim.image());
  if (font) {
    const ScreenText text = read_screen(panel, FontTable(*font));
    out << "screen text:\n" << text.render();
    for (const std::string& want : request.expect_text) {
      if (text.shows(want)) continue;
      out << "expected text not on the screen: \"" << want << "\"\n";
      met = false;
    }
  } else if (!request.expect_text.empty()) {
    out << "expected text cannot be read: the image has no font table font_8x16\n";
    met = false;
  }

  if (request.expect_error) {
    const std::optional<unsigned> shown =
        result.led_code && result.led_code->code ? result.led_code->code : std::nullopt;
    const unsigned want = *request.expect_error;
    if (want == 0 ? shown.has_value() : shown != want) {
      out << "expected " << (want == 0 ? "no error code" : "error code " + std::to_string(want))
          << " on the LED, it shows "
          << (result.led_code ? describe(*result.led_code) : std::string("no error code")) << "\n";
      met = false;
    }
  }

  if (request.trace) {
    out << "trace of boot " << boot << ":\n" << format_trace(sim.bus_log());
  }
  return met;
}

}  // namespace velmo::sim
