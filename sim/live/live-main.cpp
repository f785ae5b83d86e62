/*
 * Runs a simulated board live in two ways: serve_live puts it behind a server until a stop signal,
 * and terminal_live draws it in the terminal about 30 times a second. Both set up StopSignals
 * first and turn an error at the board's end into the exit code. The terminal loop does everything
 * on one thread: it waits for a key or signal, runs the board to the pacer's target, collects what
 * changed and draws the frame.
 */
#include "live/live-main.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <deque>
#include <iostream>
#include <mutex>

#include "live/live-runner.h"
#include "live/live-server.h"
#include "live/pacer.h"
#include "live/stop-signals.h"
#include "views/trace.h"

namespace velmo::sim::live {
namespace {

constexpr int kExitUsage = 2;

// The terminal in non-canonical mode without echo while the live view runs, so that a key press
// arrives at once; Ctrl-C still raises SIGINT. Restored when the object goes.
class RawTerminal {
 public:
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

std::string format_seconds(Ticks t) {
  char text[32];
  std::snprintf(text, sizeof text, "%10.3f s", static_cast<double>(t) / kTicksPerSecond);
  return text;
}

}  // namespace

// "8080" gives only a port and keeps ServeAddress's default address; "[::1]:8080" splits at the
// last colon into ::1 and 8080; "::1:8080" is refused, because its address part has colons but no
// brackets.
std::optional<ServeAddress> parse_serve_address(std::string_view text) {
  ServeAddress where;
  std::string_view port = text;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view address = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (address.starts_with('[') && address.ends_with(']')) {
      address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string_view::npos) {
      return std::nullopt;  // an IPv6 address goes in brackets
    }
    if (address.empty()) return std::nullopt;
    for (char c : address) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-')) {
        return std::nullopt;
      }
    }
    where.address = std::string(address);
  }
  int number = -1;
  // from_chars accepts no leading space or plus sign, and the test of end refuses trailing text:
  // "80x" stops at x. "-1" parses but fails the range, and 0 passes.
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc{} || end != port.data() + port.size() || number < 0 ||
      number > 65535) {
    return std::nullopt;
  }
  where.port = number;
  return where;
}

int serve_live(Image image, const SimulatorOptions& options, const ServeAddress& where,
               std::ostream& out, std::ostream& err) {
  const StopSignals signals;  // before any thread starts, so that all of them leave the signals
  // The runner and the server are given log, which refers to this mutex, so it is declared before
  // them and destroyed after them.
  std::mutex log_mutex;
  auto log = [&](const std::string& line) {
    const std::lock_guard lock(log_mutex);
    err << "velmo-sim: " << line << std::endl;
  };
  LiveRunner runner(std::make_unique<LiveBoard>(std::move(image), options), log);
  std::optional<LiveServer> server;
  try {
    server.emplace(runner, ServerOptions{.address = where.address,
                                         .port = where.port,
                                         .max_clients = 64,
                                         .allow_hosts = where.allow_hosts,
                                         .token = {},
                                         .log = log});
  } catch (const std::exception& e) {
    err << "velmo-sim: " << e.what() << "\n";
    return kExitUsage;
  }
  runner.start();
  if (!is_loopback(where.address)) {
    log("warning: serving on " + where.address +
        ", not the loopback: anyone who can reach this host and has the printed URL (its token) "
        "can drive the board");
  }
  out << "velmo-sim: the board is live at " << server->url() << std::endl;
  while (!signals.wait(-1)) {
  }
  log("stopping");
  server.reset();  // the pages go first, then the board
  if (const std::string error = runner.stop(); !error.empty()) {
    err << "velmo-sim: " << error << "\n";
    return kExitUsage;
  }
  return 0;
}

int terminal_live(Image image, const SimulatorOptions& options, PanelStyle style, std::ostream& out,
                  std::ostream& err) {
  const StopSignals signals;
  LiveBoard board(std::move(image), options);
  // Made after the board, so that a board that cannot be built leaves the terminal untouched.
  const RawTerminal raw;
  Pacer pacer;
  pacer.rebase(board.now(), Pacer::Clock::now());
  constexpr std::size_t kEventLines = 8;
  std::deque<std::string> events;
  std::string panel_text;
  bool stdin_open = true;
  out << "\x1b[?25l\x1b[2J" << std::flush;  // cursor hidden, screen cleared
  auto next_frame = Pacer::Clock::now();
  for (;;) {
    next_frame += std::chrono::milliseconds(33);
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_frame - Pacer::Clock::now());
    pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // A closed stdin is left out, since it would show as ready in each round and end the wait at
    // once. The timeout is kept at 0 or more, because a negative one makes poll wait without
    // limit.
    const int ready =
        poll(fds, stdin_open ? 2 : 1, static_cast<int>(std::max<long>(0, wait.count())));
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) break;
    bool quit = false;
    if (ready > 0 && stdin_open && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char keys[64];
      const ssize_t n = ::read(STDIN_FILENO, keys, sizeof keys);
      if (n <= 0) stdin_open = false;
      for (ssize_t i = 0; i < n; ++i) {
        if (keys[i] == 'q' || keys[i] == 'Q') quit = true;
        if (keys[i] == 'r' || keys[i] == 'R') {
          board.reset();
          // A reset starts the board's time again, so the pacer needs a new pair of board and wall
          // time to count from.
          pacer.rebase(board.now(), Pacer::Clock::now());
          events.clear();
        }
      }
    }
    if (quit) break;
    // When more than 100 ms late, say after the process was suspended, the schedule starts again
    // from now; otherwise a run of frames without waits would follow to catch up.
    if (Pacer::Clock::now() > next_frame + std::chrono::milliseconds(100)) {
      next_frame = Pacer::Clock::now();
    }
    const Ticks slice_start = board.now();
    if (const auto target = pacer.target(board.now(), Pacer::Clock::now())) {
      board.run_until(*target);
    }
    LiveUpdate update = board.collect();
    // The newest events as trace lines; the pin changes just before them give the levels that
    // the SPI lines show.
    const BusLog& log = board.simulator().bus_log();
    BusLog recent = update.events;
    const std::size_t new_pins = update.events.pins.size();
    // Up to 16 older pin changes go in front of the new ones: with 100 in the log and 10 new, from
    // is 74 and 26 are copied; with 20 and 10 it is 0.
    const std::size_t from = log.pins.size() >= new_pins + 16 ? log.pins.size() - new_pins - 16 : 0;
    recent.pins.assign(log.pins.begin() + static_cast<std::ptrdiff_t>(from), log.pins.end());
    // Lines made from the older pin changes must not show again, so the earliest time among the
    // new entries is the cut. A transfer's begin can lie before the slice, and then it moves the
    // cut back.
    Ticks first_new = slice_start;
    if (!update.events.pins.empty())
      first_new = std::min(first_new, update.events.pins.front().time);
    if (!update.events.i2c.empty())
      first_new = std::min(first_new, update.events.i2c.front().begin);
    if (!update.events.spi.empty())
      first_new = std::min(first_new, update.events.spi.front().begin);
    if (!update.events.lcd.empty()) first_new = std::min(first_new, update.events.lcd.front().time);
    for (const TraceLine& line : trace_lines(recent)) {
      if (line.time < first_new) continue;
      events.push_back(format_trace_line(line));
      if (events.size() > kEventLines) events.pop_front();
    }
    // collect() fills panel only when the picture changed or must be sent afresh, so the last text
    // is kept and drawn again.
    if (update.panel) panel_text = render_panel(board.simulator().panel(), style);
    // The cursor goes home without clearing the screen, and each line erases its own rest, so old
    // text goes without a flicker.
    std::string screen = "\x1b[H";
    std::size_t start = 0;
    while (start < panel_text.size()) {
      const std::size_t end = panel_text.find('\n', start);
      screen += panel_text.substr(start, end - start) + "\x1b[K\n";
      start = end == std::string::npos ? panel_text.size() : end + 1;
    }
    screen += std::string("LED ") + (update.led ? "●" : "○") + "  " +
              (update.led_code.empty() ? "no error code" : update.led_code) + "\x1b[K\n";
    screen += "board time " + format_seconds(update.time) + "   " + update.state +
              "   EEPROM byte 0: " + std::to_string(board.simulator().eeprom()[0]) + "\x1b[K\n";
    screen += "q quits (the EEPROM file is saved), r resets\x1b[K\n\x1b[K\n";
    // Writes all 8 rows even with fewer events, so that lines from before a reset are blanked.
    for (std::size_t i = 0; i < kEventLines; ++i) {
      screen += (i < events.size() ? events[i] : std::string()) + "\x1b[K\n";
    }
    out << screen << std::flush;
  }
  // Reached by q and by a signal alike, so both show the cursor again and go through finish().
  out << "\x1b[?25h\n" << std::flush;
  if (const std::string error = board.finish(); !error.empty()) {
    err << "velmo-sim: " << error << "\n";
    return kExitUsage;
  }
  return 0;
}

}  // namespace velmo::sim::live
