#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace velmo::sim::cli {

void add_options(CLI::App& app, CliOptions& o) {
  app.add_option("image", o.image, "firmware image: the .elf, or the checksummed .bin")->required();
  app.add_option("--eeprom", o.eeprom_file,
                 "EEPROM contents file, 256 bytes; created erased (all 0xFF) when missing");
  app.add_option("--boots", o.boots, "resets to run, the EEPROM kept between them")
      ->check(CLI::Range(1u, 100000u));
  app.add_option("--ms", o.ms,
                 "simulated time per boot in ms (default: until the firmware idles or has "
                 "blinked an error code for a few rounds)");
  app.add_option("--eeprom-fault", o.eeprom_fault_text,
                 "EEPROM fault: absent, nack-word, nack-data or busy:K");
  app.add_option("--seed", o.seed_text, "fill SRAM with bytes from this seed at every reset");
  app.add_flag("--strict", o.strict, "end a boot at the first violation a model reports");
  app.add_flag("!--no-fast-forward", o.fast_forward,
               "run busy waits instruction by instruction instead of skipping to their end");
  app.add_option("--panel", o.panel_style_text, "panel drawing in the terminal: braille or blocks");
  app.add_option("--coverage", o.coverage,
                 "write an lcov tracefile of the boots: lines, functions and both outcomes of "
                 "every conditional branch and IT-block instruction");
  app.add_option("--profile", o.profile,
                 "write a callgrind profile of the boots (events Cycles Instr)");
  app.add_option("--profile-folded", o.profile_folded,
                 "write the boots' cycles as folded stacks for flame-graph tools");
  auto* bench =
      app.add_flag("--bench", o.bench,
                   "time a normal boot and an absent-EEPROM boot against the board's real time");
  auto* gdb = app.add_option("--gdb", o.gdb,
                             "serve GDB's remote protocol on [ADDR:]PORT (127.0.0.1 unless ADDR "
                             "is given; port 0 picks a free one) instead of booting");
  gdb->excludes(bench);
  app.add_flag("--gdb-once", o.gdb_once, "end the GDB server when its first debugger leaves")
      ->needs(gdb);
}

void finish_options(CliOptions& o) {
  // At least one tick (1/72 us) of board time, at most an hour.
  if (o.ms &&
      !(std::isfinite(*o.ms) && *o.ms > 0 && *o.ms <= 3'600'000 && ms_to_ticks(*o.ms) >= 1)) {
    throw std::invalid_argument("--ms takes a time above 0 and at most 3600000 ms");
  }
  if (!o.eeprom_fault_text.empty()) o.eeprom_fault = parse_i2c_fault(o.eeprom_fault_text);
  if (!o.seed_text.empty()) {
    // Read here rather than by the parser, which would take -1 as the largest seed.
    std::uint64_t seed = 0;
    const char* end = o.seed_text.data() + o.seed_text.size();
    const auto [stop, error] = std::from_chars(o.seed_text.data(), end, seed);
    if (error != std::errc{} || stop != end) {
      throw std::invalid_argument("--seed takes a whole number from 0 to 18446744073709551615");
    }
    o.seed = seed;
  }
  const auto style = parse_panel_style(o.panel_style_text);
  if (!style) throw std::invalid_argument("--panel takes braille or blocks");
  o.panel_style = *style;
}

}  // namespace velmo::sim::cli
