#pragma once
// The command-line options of the views in boot-views.h, for velmo-sim's CLI11 parser.

#include <CLI/CLI.hpp>

#include "cli/boot-views.h"

namespace velmo::sim {

// Exit status of a run whose boots ended well but did not show what --expect-text or
// --expect-error asked for.
inline constexpr int kExitExpectation = 5;

inline void add_view_options(CLI::App& app, ViewRequest& r) {
  app.add_option("--lcd-png", r.lcd_png,
                 "write the panel as a PNG after each boot (FILE-N.png when there are several)");
  app.add_option("--vcd", r.vcd,
                 "write a Value Change Dump of the board's pins after each boot (numbered alike)");
  app.add_flag("--trace", r.trace, "print one line per bus event after each boot");
  app.add_option("--expect-text", r.expect_text,
                 "exit with status 5 unless the screen shows TEXT at the end of every boot "
                 "(repeatable)")
      ->expected(1)
      ->take_all();
  app.add_option("--expect-error", r.expect_error,
                 "exit with status 5 unless the LED blinks error code CODE at the end of every "
                 "boot (0: no error code)")
      ->check(CLI::Range(0u, 255u));
}

}  // namespace velmo::sim
