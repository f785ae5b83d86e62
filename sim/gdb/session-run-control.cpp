// The session's run control: continue and step, the slices of a run and its pacing to the host's
// clock, the stop reply and its reason, and reverse execution through the history.
#include <algorithm>

#include "debuginfo/symbolizer.h"
#include "gdb/gdb-session.h"
#include "gdb/packet-fields.h"
#include "gdb/rsp-framing.h"

namespace velmo::sim::gdb {

// ---- Run control ----

void Session::resume(char action, std::string_view address) {
  if (!address.empty()) set_register(CoreReg::Pc, *parse_hex_u32(address) & ~1u);
  start_running(Mode::Running, action == 's');
}

std::optional<std::string> Session::vcont(std::string_view actions) {
  // The first action that applies to the one thread decides.
  while (!actions.empty()) {
    const std::size_t semi = actions.find(';');
    const std::string_view action = actions.substr(0, semi);
    actions = semi == std::string_view::npos ? std::string_view{} : actions.substr(semi + 1);
    const std::size_t colon = action.find(':');
    const std::string_view verb = action.substr(0, colon);
    const std::string_view tid =
        colon == std::string_view::npos ? std::string_view{} : action.substr(colon + 1);
    if (verb.empty() || !our_thread(tid)) continue;
    switch (verb[0]) {
      case 'c':
      case 'C':
        start_running(Mode::Running, false);
        return std::nullopt;
      case 's':
      case 'S':
        start_running(Mode::Running, true);
        return std::nullopt;
      case 't':
        last_signal_ = 0;
        last_reason_.clear();
        return stop_reply();
      default:
        return "E01";
    }
  }
  return "E01";
}

void Session::start_running(Mode mode, bool single_step) {
  mode_ = mode;
  single_step_ = single_step;
  interrupt_ = false;
  run_start_instructions_ = sim_.instructions();
  wall_start_ = std::chrono::steady_clock::now();
  board_start_ = sim_.now();
}

RunUntil Session::run_limits(Ticks slice) const {
  RunUntil until;
  if (mode_ == Mode::Running) until = stops();
  until.time = sim_.now() + slice;
  return until;
}

RunUntil Session::stops() const {
  RunUntil until;
  until.breakpoints.assign(sw_breakpoints_.begin(), sw_breakpoints_.end());
  until.breakpoints.insert(until.breakpoints.end(), hw_breakpoints_.begin(), hw_breakpoints_.end());
  for (const Watch& w : watchpoints_) {
    const Access access = w.type == '2'   ? Access::Write
                          : w.type == '3' ? Access::Read
                                          : Access::Either;
    until.watchpoints.push_back({w.address, w.size, access});
  }
  return until;
}

std::chrono::milliseconds Session::pacing_wait() const {
  using std::chrono::milliseconds;
  if (mode_ == Mode::Halted) return milliseconds(1000);
  if (mode_ == Mode::Running && single_step_) return milliseconds(0);
  const auto wall =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - wall_start_);
  const auto board = static_cast<std::int64_t>((sim_.now() - board_start_) / kTicksPerMs);
  const std::int64_t ahead = board - wall.count();
  return milliseconds(std::clamp<std::int64_t>(ahead, 0, 50));
}

void Session::run_slice(Ticks slice) {
  if (mode_ == Mode::Halted || pacing_wait().count() > 0) return;
  if (mode_ == Mode::Running && interrupt_) {
    interrupt_ = false;
    Stop stop{.cause = StopCause::Halted,
              .pc = sim_.read_register(CoreReg::Pc),
              .time = sim_.now(),
              .instructions = sim_.instructions(),
              .watch = std::nullopt,
              .message = {}};
    finish_run(stop);
    return;
  }
  const std::uint64_t before = sim_.instructions();
  Stop stop;
  if (mode_ == Mode::Running && single_step_) {
    RunUntil until = run_limits(slice);
    until.time.reset();
    until.breakpoints.clear();
    until.instructions = 1;
    stop = door_->run(until);
  } else {
    stop = door_->run(run_limits(slice));
  }
  if (stop.cause == StopCause::Time) {
    // The first instruction of a run is not checked against the breakpoints (so that a
    // continue leaves the one it stands on): a slice that ended just before one is a hit.
    if (mode_ == Mode::Running && sim_.instructions() != before &&
        (sw_breakpoints_.contains(stop.pc) || hw_breakpoints_.contains(stop.pc))) {
      stop.cause = StopCause::Breakpoint;
      finish_run(stop);
    }
    return;
  }
  if (mode_ == Mode::FreeRunning) {
    report_stop_message(stop);
    mode_ = Mode::Halted;
    return;
  }
  finish_run(stop);
}

std::optional<std::string> Session::watch_reason(const WatchHit& hit) const {
  for (const Watch& w : watchpoints_) {
    const bool kind_matches = w.type == '4' || (w.type == '2' && hit.access == Access::Write) ||
                              (w.type == '3' && hit.access == Access::Read);
    // The access may begin below the watched bytes (a word store over a watched byte).
    const bool overlaps = hit.address + 3 >= w.address && hit.address < w.address + w.size;
    if (!kind_matches || !overlaps) continue;
    const char* name = w.type == '2' ? "watch" : w.type == '3' ? "rwatch" : "awatch";
    return std::string(name) + ":" + hex8(std::max(hit.address, w.address)) + ";";
  }
  return std::nullopt;
}

void Session::report_stop_message(const Stop& stop) {
  std::string text;
  switch (stop.cause) {
    case StopCause::Fault:
    case StopCause::Lockup:
    case StopCause::Stuck:
    case StopCause::Strict:
    case StopCause::NotStarted:
      // The message names the kind of stop itself ("stuck: the loop at ..."), except a fault's.
      text = "velmo-sim: " + stop.message + "\n";
      if (stop.cause == StopCause::NotStarted && !refusal_.empty()) {
        text = "velmo-sim: " + refusal_ + "\n";
      }
      if (stop.cause == StopCause::Fault || stop.message.empty()) {
        text = "velmo-sim: " + std::string(describe(stop.cause)) + ": " + stop.message + "\n";
      }
      break;
    default:
      return;
  }
  if (symbols_ && stop.cause != StopCause::NotStarted) {
    text += describe_stop_place(
        *symbols_, sim_.registers(),
        [this](std::uint32_t address) {
          std::uint8_t b[4];
          if (!sim_.read_memory(address, b)) return std::optional<std::uint32_t>{};
          return std::optional<std::uint32_t>{b[0] | b[1] << 8 | b[2] << 16 |
                                              static_cast<std::uint32_t>(b[3]) << 24};
        },
        "  ");
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  log_(text);
  if (mode_ == Mode::Running) console(text + "\n");
}

void Session::finish_run(const Stop& stop) {
  last_reason_.clear();
  switch (stop.cause) {
    case StopCause::Breakpoint:
      last_signal_ = kSigTrap;
      if (swbreak_) last_reason_ = sw_breakpoints_.contains(stop.pc) ? "swbreak:;" : "hwbreak:;";
      break;
    case StopCause::Watchpoint:
      last_signal_ = kSigTrap;
      if (stop.watch) last_reason_ = watch_reason(*stop.watch).value_or("");
      break;
    case StopCause::Halted:
      last_signal_ = kSigInt;
      break;
    case StopCause::Fault:
    case StopCause::Lockup:
    case StopCause::NotStarted:
      last_signal_ = kSigSegv;
      break;
    case StopCause::Stuck:
      last_signal_ = kSigStop;
      break;
    case StopCause::Strict:
      last_signal_ = kSigBus;
      break;
    default:
      last_signal_ = kSigTrap;
      break;
  }
  report_stop_message(stop);
  mode_ = Mode::Halted;
  reply_stop();
}

// ---- Reverse execution ----

std::optional<std::string> Session::reverse(bool single_step) {
  const History::Found found =
      single_step ? history_->reverse_step(1) : history_->reverse_continue(stops());
  if (found.interrupted) {
    finish_run(found.stop);  // a Halted stop: SIGINT where the board now stands
    return std::nullopt;
  }
  if (found.at_start) {
    // GDB says "No more reverse-execution history" and shows where the board stands.
    last_signal_ = kSigTrap;
    last_reason_ = "replaylog:begin;";
    reply_stop();
    return std::nullopt;
  }
  Stop stop = found.stop;
  if (single_step) stop.cause = StopCause::Steps;
  if (stop.cause == StopCause::Watchpoint) {
    // GDB takes an ARM watchpoint's stop as coming before the access and steps over the
    // instruction itself (backwards here): the board stands just after the write for it, so that
    // GDB's own step lands on the instruction that made it.
    history_->seek(stop.instructions + 1);
    stop.pc = sim_.read_register(CoreReg::Pc);
    stop.instructions = sim_.instructions();
  }
  finish_run(stop);
  return std::nullopt;  // finish_run sent the stop reply
}

void Session::reply_stop() {
  // What waited for a stop goes first: GDB shows O packets only while it waits for one.
  if (!pending_console_.empty()) {
    console(pending_console_);
    pending_console_.clear();
  }
  reply(stop_reply());
}

std::string Session::stop_reply() const {
  return "T" + hex2(last_signal_) + last_reason_ + "thread:1;";
}

}  // namespace velmo::sim::gdb
