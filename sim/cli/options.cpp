/*
 * Declares the command line and turns what was typed into checked CliOptions, in two steps around
 * CLI11's parse. add_options binds options either straight to fields of CliOptions or to texts in
 * o.texts; finish_options, called after the parse, converts those texts, refuses combinations that
 * do not go together and checks the output paths, with std::invalid_argument carrying the message
 * for the user. The CliOptions object has to stay in place between the two, because CLI11 keeps
 * references into it. unexpected_argument_message words the error for arguments the parse left
 * over.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "cli/output-path.h"
#include "cli/pin-option.h"
#include "cli/suggest.h"
#include "core/text.h"
#include "velmo/version.h"

namespace velmo::sim::cli {
namespace {

// The headings of --help. CLI11 gathers options by equal group text, so two add_ functions can
// fill one heading, as the run and session options do.
constexpr const char* kImageGroup = "Image and board";
constexpr const char* kRunGroup = "Running";
constexpr const char* kOutputGroup = "Output";
constexpr const char* kCheckGroup = "Checks for CI";

// The exit statuses here repeat what exit_status and run_boots return, so a change there has to be
// made in this text too.
constexpr const char* kFooter =
    "Examples:\n"
    "  velmo-sim reboot-counter.elf --boots 3 --eeprom eeprom.bin\n"
    "  velmo-sim reboot-counter.hex --eeprom-fault absent --expect-error 1\n"
    "  velmo-sim reboot-counter.elf --trace i2c,irq --trace-file boot.trace\n"
    "The image is share/velmo-sim/examples/reboot-counter.elf under the install prefix; in a\n"
    "build tree it is build/firmware/reboot-counter.elf, and velmo-sim is build/sim/velmo-sim.\n"
    "\n"
    "Exit status: 0 boots ended as the firmware intends; 1 fault, stuck wait or time-out; 2 bad\n"
    "options or files; 3 the boot ROM refuses the image; 4 a --strict violation or block\n"
    "without a model; 5 an expectation not met.";

// An empty result from parse_decimal and a value below `min` end in the same message. "--boots 0"
// is a number but lies below 1, so the user reads the range 1 to 100000 and the text as typed.
std::uint64_t count_option(const std::string& text, const std::string& option, std::uint64_t min,
                           std::uint64_t max) {
  const auto value = parse_decimal(text, max);
  if (!value || *value < min) {
    throw std::invalid_argument(option + " takes a whole number from " + std::to_string(min) +
                                " to " + std::to_string(max) + ", not \"" + text + "\"");
  }
  return *value;
}

// Milliseconds: decimal digits with an optional fraction ("250", "0.5").
std::optional<double> parse_ms(const std::string& text) {
  // Without a point, find gives npos, so `whole` is the entire text and the fraction counts as
  // "0". "0.5" splits into "0" and "5"; "5." leaves an empty fraction and is refused.
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "0" : text.substr(point + 1);
  if (!parse_decimal(whole) || fraction.empty() ||
      fraction.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  // stod stops at the first character it cannot use and ignores the rest, so the checks above are
  // what refuse "1.2.3": its fraction, "2.3", holds a character that is no digit.
  return std::stod(text);
}

// CLI11's own formatter shows a negated flag's value (`--no-fast-forward{false}`) and a
// validator's range (`S:FLOAT in [...]`); every description says its default and range in words.
class PlainFormatter : public CLI::Formatter {
 public:
  // CLI11's help calls this hook for an option's names. Short names come first with one dash, then
  // long names with two, joined by commas: "-h, --help". The type name is added by another hook,
  // which is left as it is, so FILE or MS still appears behind the names.
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override {
    if (is_positional) return opt->get_name(true, false);
    std::string names;
    for (const std::string& name : opt->get_snames()) names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : opt->get_lnames()) {
      names += (names.empty() ? "--" : ", --") + name;
    }
    return names;
  }
};

// The options of the image and the board it runs on.
void add_image_options(CLI::App& app, CliOptions& o) {
  // Values that finish_options has to parse are bound to texts in `t`; the image and the EEPROM
  // file need no conversion and go straight to their fields.
  OptionTexts& t = o.texts;
  // Not marked as required, because --isp and --gdb can start from erased flash. finish_options
  // refuses a missing image for the other runs.
  app.add_option("image", o.image,
                 "firmware image: the .elf, the checksummed .bin, or the .hex (Intel HEX); with "
                 "--isp, what the flash holds before the session (erased without one)")
      ->type_name("FILE")
      ->group(kImageGroup);
  app.add_option("--eeprom", o.eeprom_file,
                 "EEPROM contents file, 256 bytes, kept between runs; created erased (all 0xFF) "
                 "when missing (default: no file, an erased EEPROM at every start)")
      ->type_name("FILE")
      ->group(kImageGroup);
  app.add_option("--eeprom-fault", t.eeprom_fault,
                 "EEPROM fault: absent, nack-word, nack-data, nack:B[@T], bus-error:B[@T], "
                 "arb-lost:B[@T], busy:K or sda-low (default: none, the EEPROM answers)")
      ->type_name("FAULT")
      ->group(kImageGroup);
  app.add_option("--adc", t.adc,
                 "the voltage on an ADC input, 0 to 3.6 V: AD0=1.65V, or a waveform linear "
                 "between points of board time since the boot's start, AD1=0V@0ms,3.3V@10ms "
                 "(again for more channels; default: 0 V on every input)")
      ->type_name("ADn=V[@T],...")
      ->group(kImageGroup);
  app.add_option("--seed", t.seed,
                 "fill SRAM with bytes from this seed (0 to 18446744073709551615) at every reset "
                 "(default: SRAM zeroed)")
      ->type_name("N")
      ->group(kImageGroup);

  app.add_option("--pin", t.pins,
                 "drive a pin from outside in every boot: NAME=LEVEL[@TIME], e.g. PIO0_1=0@250ms "
                 "(LEVEL 0, 1, or z to let it go; TIME in ms, us, ns or s, default 0); again for "
                 "more; the boot goes on at least until the last")
      ->type_name("PIOn_m=L[@T]")
      ->group(kImageGroup);
}

// The options of how each boot runs.
void add_run_options(CLI::App& app, CliOptions& o) {
  OptionTexts& t = o.texts;
  app.add_option("--boots", t.boots,
                 "resets to run, from 1 to 100000 (default 1), the EEPROM kept between them")
      ->type_name("N")
      ->group(kRunGroup);
  app.add_option("--ms", t.ms,
                 "simulated time per boot in ms, above 0 and at most 3600000, a fraction allowed "
                 "(default: until the firmware idles or has blinked the same error code twice, "
                 "30 s at most)")
      ->type_name("MS")
      ->group(kRunGroup);
  app.add_flag("--strict", o.strict,
               "end a boot at the first violation a model reports or the first access to a "
               "block of the chip that has no model (default: report it and go on)")
      ->group(kRunGroup);
  // CLI11 checks this range during the parse, so a value outside it surfaces as a ParseError and
  // not from finish_options. The validator's description is emptied because CLI11 would append it
  // to the type name in the help.
  app.add_option("--wall-limit", o.wall_limit,
                 "host seconds one boot may take before it is ended, from 0.001 to 86400 (default "
                 "60)")
      ->type_name("S")
      ->check(CLI::Range(0.001, 86400.0).description(""))
      ->group(kRunGroup);
  // The leading "!" makes CLI11 store false when the flag is given; without the flag,
  // o.fast_forward keeps its default.
  app.add_flag("!--no-fast-forward", o.fast_forward,
               "run busy waits and counted loops instruction by instruction (same results, "
               "slower; default: skip them with their exact cycles)")
      ->group(kRunGroup);
  app.add_flag("--bench", o.bench,
               "time a normal boot and an absent-EEPROM boot against the board's real time, "
               "instead of booting")
      ->group(kRunGroup);
}

// The options of the runs that are not boots: live, ISP, GDB.
void add_session_options(CLI::App& app, CliOptions& o) {
  // These modes show their presence in different ways: --gdb by a non-empty o.gdb, --serve by its
  // optional text, --live and --isp by a bool. That they exclude one another is settled in
  // finish_options, so a new mode has to be added to the tests there.
  OptionTexts& t = o.texts;
  app.add_option("--serve", t.serve,
                 "run the board live and serve its page on [ADDR:]PORT, port 0 to 65535 "
                 "(address 127.0.0.1 unless one is given; port 0 picks a free one)")
      ->type_name("[ADDR:]PORT")
      ->group(kRunGroup);
  app.add_option("--allow-host", t.allow_hosts,
                 "with --serve beyond the loopback: a host name the page may be reached by "
                 "(again for more); every request there also needs the token in the printed URL")
      ->type_name("NAME")
      ->group(kRunGroup);
  app.add_flag("--live", o.live,
               "run the board live in the terminal, the panel redrawn as the firmware draws "
               "(q or Ctrl-C quits)")
      ->group(kRunGroup);
  app.add_flag("--isp", o.isp,
               "reset into the boot ROM's serial ISP on a pseudo-terminal (its path is printed) "
               "for a flash tool such as lpc21isp, then boot what it flashed")
      ->group(kRunGroup);
  app.add_option("--gdb", o.gdb,
                 "serve GDB's remote protocol on [ADDR:]PORT, port 0 to 65535, instead of "
                 "booting (address 127.0.0.1 unless one is given; port 0 picks a free one); "
                 "without an image the flash is erased, for GDB's load")
      ->type_name("[ADDR:]PORT")
      ->group(kRunGroup);
  app.add_flag("--gdb-once", o.gdb_once,
               "with --gdb: end the server when its first debugger leaves (default: serve "
               "until SIGINT or SIGTERM)")
      ->group(kRunGroup);
  app.add_option("--history-mb", t.history_mb,
                 "with --gdb: memory for the board's past, for reverse execution, from 0 to "
                 "65536 MB (default 64; 0 turns it off)")
      ->type_name("MB")
      ->group(kRunGroup);
}

// The options of what is written of each boot: the panel, waveforms, the UART.
void add_view_options(CLI::App& app, CliOptions& o) {
  OptionTexts& t = o.texts;
  app.add_option("--save-flash", o.save_flash,
                 "with --isp: write the flash after the session to FILE (.bin)")
      ->type_name("FILE")
      ->group(kOutputGroup);

  app.add_option("--panel", t.panel,
                 "panel drawing in the terminal: braille or blocks (default braille)")
      ->type_name("STYLE")
      ->group(kOutputGroup);
  app.add_option("--lcd-png", o.views.lcd_png,
                 "write the panel as a PNG after each boot (FILE-N.png when there are several)")
      ->type_name("FILE")
      ->group(kOutputGroup);
  app.add_option("--vcd", o.views.vcd,
                 "write a Value Change Dump of the board's pins after each boot (numbered alike)")
      ->type_name("FILE")
      ->group(kOutputGroup);
  // One text carries three meanings. finish_uart tells the two reserved words from a file name.
  app.add_option("--uart", t.uart,
                 "the UART's line: stdio (what the board sends to stdout as it sends it, stdin to "
                 "its RXD), pty (both ways on a pseudo-terminal, its path printed) or FILE (what "
                 "it sent, after each boot, numbered like --vcd); stdio and pty run at real time")
      ->type_name("stdio|pty|FILE")
      ->group(kOutputGroup);
}

// The options of the trace, coverage and profile.
void add_analysis_options(CLI::App& app, CliOptions& o) {
  OptionTexts& t = o.texts;
  app.add_option("--trace", t.trace,
                 "print one line per event after each boot, of the sources given (comma-separated "
                 "from " +
                     TraceFilter::known_sources() + "; none given: all)")
      ->expected(0, 1)
      ->type_name("[SOURCES]")
      ->group(kOutputGroup);
  app.add_option("--trace-file", o.views.trace_file,
                 "write the trace to FILE instead of the terminal (numbered like --vcd); implies "
                 "--trace")
      ->type_name("FILE")
      ->group(kOutputGroup);

  app.add_option("--coverage", o.coverage,
                 "write an lcov tracefile of the boots: lines, functions, and both outcomes of "
                 "every conditional branch and IT-block instruction")
      ->type_name("FILE")
      ->group(kOutputGroup);
  app.add_option("--profile", o.profile,
                 "write a callgrind profile of the boots (events Cycles Instr)")
      ->type_name("FILE")
      ->group(kOutputGroup);
  app.add_option("--profile-folded", o.profile_folded,
                 "write the boots' cycles as folded stacks for flame-graph tools")
      ->type_name("FILE")
      ->group(kOutputGroup);
}

// The options of the checks for CI.
void add_check_options(CLI::App& app, CliOptions& o) {
  OptionTexts& t = o.texts;
  // expected(1) gives one occurrence one value, so an image after the text is not taken as a
  // second text; take_all keeps the values of repeated occurrences. "--expect-text A --expect-text
  // B x.elf" yields two texts and the image.
  app.add_option("--expect-text", o.views.expect_text,
                 "exit with status 5 unless the screen shows TEXT at the end of every boot "
                 "(repeatable; default: no check)")
      ->expected(1)
      ->take_all()
      ->type_name("TEXT")
      ->group(kCheckGroup);
  app.add_option("--expect-error", t.expect_error,
                 "exit with status 5 unless the LED blinks error code CODE (0 to 255) at the end "
                 "of every boot (0: no error code; default: no check)")
      ->type_name("CODE")
      ->group(kCheckGroup);
}

}  // namespace

void add_options(CLI::App& app, CliOptions& o) {
  app.set_version_flag("--version", std::string("velmo-sim ") + velmo::kVersion,
                       "print the version and exit");
  app.footer(kFooter);
  app.formatter(std::make_shared<PlainFormatter>());

  // CLI11 lists groups and the options in them in the order they were added, so the order of these
  // calls is the order of the help.
  add_image_options(app, o);
  add_run_options(app, o);
  add_session_options(app, o);
  add_view_options(app, o);
  add_analysis_options(app, o);
  add_check_options(app, o);
}

namespace {

// Every file the boots will write can be written: checked before the first boot, not after it.
void check_output_paths(const CliOptions& o) {
  // The returned path is dropped, since what counts here is the exception for a refused one. The
  // last argument says how many boots share the option: 1 for a file written once, o.boots for the
  // files that show_boot_views numbers. It checks those again with the same count to get each
  // boot's name.
  if (!o.save_flash.empty()) (void)OutputPath::check(o.save_flash.string(), "--save-flash", 1);
  // One file per boot.
  if (!o.views.lcd_png.empty()) (void)OutputPath::check(o.views.lcd_png, "--lcd-png", o.boots);
  if (!o.views.vcd.empty()) (void)OutputPath::check(o.views.vcd, "--vcd", o.boots);
  if (!o.views.uart_file.empty()) (void)OutputPath::check(o.views.uart_file, "--uart", o.boots);
  if (!o.views.trace_file.empty()) {
    (void)OutputPath::check(o.views.trace_file, "--trace-file", o.boots);
  }
  // One file each for all the boots.
  if (!o.coverage.empty()) (void)OutputPath::check(o.coverage.string(), "--coverage", 1);
  if (!o.profile.empty()) (void)OutputPath::check(o.profile.string(), "--profile", 1);
  if (!o.profile_folded.empty())
    (void)OutputPath::check(o.profile_folded.string(), "--profile-folded", 1);
}

// --serve's address and the host names --allow-host adds to it.
void finish_serve(CliOptions& o) {
  const OptionTexts& t = o.texts;
  if (t.serve) {
    // The parser reports a malformed address by an empty result, which becomes the message below.
    o.serve = live::parse_serve_address(*t.serve);
    if (!o.serve) {
      throw std::invalid_argument("--serve takes [ADDR:]PORT with a port from 0 to 65535, not \"" +
                                  *t.serve + "\"");
    }
    for (const std::string& name : t.allow_hosts) {
      // A colon would begin a port and a slash a path, so "box:8080" and "box/page" are refused
      // while "box" passes. An empty name is refused too.
      if (name.empty() || name.find_first_of(":/ ") != std::string::npos) {
        throw std::invalid_argument("--allow-host takes a host name without a port, not \"" + name +
                                    "\"");
      }
    }
    // The names travel inside o.serve, which is why they can be stored only once the address has
    // been parsed.
    o.serve->allow_hosts = t.allow_hosts;
  } else if (!t.allow_hosts.empty()) {
    throw std::invalid_argument("--allow-host goes with --serve");
  }
}

// --pin's inputs, which boots apply.
void finish_pins(CliOptions& o) {
  const OptionTexts& t = o.texts;
  for (const std::string& pin : t.pins) o.pin_inputs.push_back(parse_pin_option(pin));
  // Tests the text t.serve and not o.serve, because finish_serve runs later and o.serve is still
  // empty at this point. --isp is not in the list, since its session ends in ordinary boots.
  if (!o.pin_inputs.empty() && (t.serve || o.live || o.bench || !o.gdb.empty())) {
    throw std::invalid_argument(
        "--pin goes with boots, not with --serve, --live, --bench or --gdb");
  }
}

// --ms: at least one tick (1/72 us) of board time, at most an hour.
double parse_run_time(const std::string& text) {
  const std::optional<double> ms = parse_ms(text);
  // The tick test refuses times that are above 0 but come out as no tick at all. One millisecond
  // is 72000 ticks, so 0.000001 ms is 0.072 of a tick.
  if (!ms || !(*ms > 0 && *ms <= 3'600'000 && ms_to_ticks(*ms) >= 1)) {
    throw std::invalid_argument("--ms takes a time above 0 and at most 3600000 ms, not \"" + text +
                                "\"");
  }
  return *ms;
}

// Takes the trace text as a parameter instead of reading o.texts.trace, because finish_options may
// have handed that value to the image. With --trace-file alone there is no text and "" is parsed,
// which selects all sources; this is how the file option implies --trace.
void finish_trace(CliOptions& o, const std::optional<std::string>& trace) {
  if (!trace && o.views.trace_file.empty()) return;
  const auto filter = TraceFilter::parse(trace.value_or(""));
  if (!filter) {
    throw std::invalid_argument("--trace takes sources from " + TraceFilter::known_sources() +
                                ", comma-separated and each once (none: all), not \"" +
                                trace.value_or("") + "\"");
  }
  // show_boot_views prints or writes a trace when this optional is set, whatever the file name
  // says.
  o.views.trace = *filter;
}

void finish_uart(CliOptions& o) {
  const std::optional<std::string>& uart = o.texts.uart;
  if (!uart) return;
  // o.serve is tested here, so finish_serve has to run first. --isp is let through, because its
  // boots use the serial line like any others.
  if (o.bench || o.serve || o.live || !o.gdb.empty()) {
    throw std::invalid_argument(
        "--uart goes with boots, not with --serve, --live, --bench or --gdb (the live page has "
        "a serial console of its own)");
  }
  // The two words set o.uart, which makes run_boots attach a SerialHost and simulator_options
  // raise the time cap. Other text goes to uart_file and leaves o.uart alone, so the bytes are
  // written after each boot instead.
  if (*uart == "stdio") {
    o.uart = UartHost::Stdio;
  } else if (*uart == "pty") {
    o.uart = UartHost::Pty;
  } else if (uart->empty()) {
    throw std::invalid_argument("--uart takes stdio, pty or a file name, not \"\"");
  } else {
    o.views.uart_file = *uart;  // ./stdio for a file of that name
  }
}

}  // namespace

// The order of the steps matters: the image is taken back from --trace before its absence is
// tested, --boots is converted before paths are checked for that many files, and --serve is parsed
// before the tests that read o.serve. A refusal throws at once and leaves `o` partly filled, so
// the caller must not run with it.
void finish_options(CliOptions& o) {
  const OptionTexts& t = o.texts;
  // --trace takes an optional value, so "--trace image.elf" hands it the image: taken back here.
  std::optional<std::string> trace = t.trace;
  // Applies only when no image was given and the value is no valid source list. "--trace x.elf"
  // makes x.elf the image and leaves "", so all sources are traced; "--trace i2c x.elf" already
  // has its image and is left alone.
  if (trace && o.image.empty() && !trace->empty() && !TraceFilter::parse(*trace)) {
    o.image = *trace;
    trace = "";
  }
  if (o.image.empty() && !o.isp && o.gdb.empty()) {
    throw std::invalid_argument("image is required (velmo-sim --help)");
  }
  if (!o.save_flash.empty() && !o.isp) throw std::invalid_argument("--save-flash needs --isp");
  // The one-at-a-time test further down would refuse this pair as well; here the message names
  // just these two.
  if (o.isp && o.bench) throw std::invalid_argument("--isp and --bench do not go together");
  if (o.gdb_once && o.gdb.empty()) throw std::invalid_argument("--gdb-once needs --gdb");
  // The upper bound of 100000 fits an unsigned, so the cast loses nothing.
  if (t.boots) o.boots = static_cast<unsigned>(count_option(*t.boots, "--boots", 1, 100000));
  // The option's presence is tested through its text, so an explicit "--history-mb 64" without
  // --gdb is refused even though it equals the default.
  if (t.history_mb) {
    if (o.gdb.empty()) throw std::invalid_argument("--history-mb needs --gdb");
    o.history_mb = static_cast<unsigned>(count_option(*t.history_mb, "--history-mb", 0, 65536));
  }
  if (t.ms) o.ms = parse_run_time(*t.ms);
  if (t.eeprom_fault) o.eeprom_fault = parse_i2c_fault(*t.eeprom_fault);
  finish_pins(o);
  o.analog_inputs = parse_adc_options(t.adc);
  if (t.seed) o.seed = count_option(*t.seed, "--seed", 0, UINT64_MAX);
  // t.panel is a plain string and is parsed in every run that gets here, so its default has to be
  // a style that parse_panel_style accepts.
  const auto style = parse_panel_style(t.panel);
  if (!style)
    throw std::invalid_argument("--panel takes braille or blocks, not \"" + t.panel + "\"");
  o.panel_style = *style;
  // An explicit 0 is stored as a value and asks for no error code on the LED. Leaving the option
  // out keeps the optional empty, and then show_boot_views makes no check.
  if (t.expect_error) {
    o.views.expect_error =
        static_cast<unsigned>(count_option(*t.expect_error, "--expect-error", 0, 255));
  }
  finish_trace(o, trace);
  finish_serve(o);
  // Each mode counts as 0 or 1. Plain boots give 0 and one mode gives 1; --live with --gdb gives 2
  // and is refused. o.serve has its final value here because finish_serve has run.
  if (static_cast<int>(o.serve.has_value()) + static_cast<int>(o.live) + static_cast<int>(o.bench) +
          static_cast<int>(o.isp) + static_cast<int>(!o.gdb.empty()) >
      1) {
    throw std::invalid_argument("--serve, --live, --bench, --isp and --gdb go one at a time");
  }
  finish_uart(o);
  if (o.bench || o.serve || o.live || !o.gdb.empty()) return;  // these write no files
  // Comes last because it needs the final o.boots and the file name that finish_uart may have
  // stored. A refused path thus stops the run before a simulator exists.
  check_output_paths(o);
}

// Looks for the first leftover that starts with a dash and reports that one alone, since an
// unknown option explains the failure better than the plain arguments around it. The message about
// extra images is for leftovers without a dash.
std::string unexpected_argument_message(const CLI::App& app,
                                        const std::vector<std::string>& remaining) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    // CLI11 keeps long names without their dashes; they are put back so that the names compare
    // with what the user typed. Short names are not offered as suggestions.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  for (const std::string& argument : remaining) {
    if (!argument.starts_with("-")) continue;
    // Cuts a value off before the comparison: "--bots=3" is looked up as "--bots". Without "=",
    // find gives npos and the argument stays whole.
    const std::string name = argument.substr(0, argument.find('='));
    std::string message = "unknown option " + name;
    // An empty result means that no name is close enough, and the user is sent to --help instead
    // of to a guess.
    if (const auto near = closest_name(name, names)) {
      message += " (did you mean " + *near + "?)";
    } else {
      message += " (velmo-sim --help lists the options)";
    }
    return message;
  }
  // Reached when no leftover starts with a dash. The image option has taken one plain argument by
  // then, so "a.elf b.elf c.elf" leaves the last two, and both are listed.
  std::string message = "unexpected argument";
  for (const std::string& argument : remaining) message += " " + argument;
  return message + ": one image only (velmo-sim --help)";
}

}  // namespace velmo::sim::cli
