#include "gdb/gdb-session.h"

#include <algorithm>
#include <cstdio>

#include "debuginfo/symbolizer.h"
#include "gdb/rsp-framing.h"
#include "gdb/target-description.h"

namespace velmo::sim::gdb {
namespace {

// GDB's signal numbers (HARDWARE.md §10.3).
constexpr std::uint8_t kSigInt = 2;
constexpr std::uint8_t kSigTrap = 5;
constexpr std::uint8_t kSigBus = 10;
constexpr std::uint8_t kSigSegv = 11;
constexpr std::uint8_t kSigStop = 17;

constexpr std::size_t kMaxBreakpoints = 256;
constexpr std::size_t kMaxWatchpoints = 64;
constexpr std::uint32_t kMaxWatchSize = 0x2000;
constexpr std::size_t kMaxReadBytes = kMaxPacketData / 2;
constexpr std::uint32_t kThread = 1;  // the one thread: the core

std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// "addr,len" in hex, each at most 32 bits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto address = parse_hex_u32(text.substr(0, comma));
  const auto length = parse_hex_u32(text.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return std::pair{*address, *length};
}

bool wraps(std::uint32_t address, std::uint32_t length) {
  return length != 0 && address > 0xFFFFFFFFu - (length - 1);
}

// A thread id as GDB sends it: "1", "0" (any), "-1" (all), or "p1.1" in multiprocess form.
bool our_thread(std::string_view tid) {
  if (tid.empty() || tid == "0" || tid == "-1") return true;
  if (const std::size_t dot = tid.find('.'); tid[0] == 'p' && dot != std::string_view::npos) {
    tid = tid.substr(dot + 1);
    if (tid == "0" || tid == "-1") return true;
  }
  const auto id = parse_hex_u32(tid);
  return id && *id == kThread;
}

}  // namespace

Session::Session(Simulator& sim, const Symbolizer* symbols, LogLine log, std::size_t history_bytes)
    : sim_(sim), symbols_(symbols), log_(std::move(log)), history_bytes_(history_bytes) {
  reset_board();
}

void Session::attach(PacketSink& sink) {
  sink_ = &sink;
  no_ack_ = false;
  end_ = End::None;
  interrupt_ = false;
  swbreak_ = false;
  if (mode_ != Mode::Halted) mode_ = Mode::Halted;
  sw_breakpoints_.clear();
  hw_breakpoints_.clear();
  watchpoints_.clear();
}

void Session::leave() {
  sink_ = nullptr;
  if (mode_ == Mode::Running) mode_ = Mode::Halted;  // no one waits for the stop reply
}

void Session::reply(std::string_view data) {
  if (sink_) sink_->send(data);
}

void Session::console(const std::string& text) { reply("O" + to_hex(text)); }

void Session::reset_board() {
  mode_ = Mode::Halted;
  last_signal_ = kSigTrap;
  last_reason_.clear();
  refusal_.clear();
  if (const auto refused = sim_.reset()) {
    log_("velmo-sim: " + *refused);
    refusal_ = *refused;
  }
  // The history starts at the reset.
  history_.reset();
  if (history_bytes_ != 0) {
    history_.emplace(sim_, History::Options{.interval = History::Options{}.interval,
                                            .memory_cap = history_bytes_});
  }
}

// ---- The board's inputs ----

void Session::note_dropped(bool dropped) {
  if (!dropped) return;
  const std::string text =
      "velmo-sim: the board stood in the past: the history after this point is dropped, and a "
      "new future starts here";
  log_(text);
  pending_console_ += text + "\n";
}

void Session::set_register(CoreReg reg, std::uint32_t value) {
  if (!history_) {
    sim_.write_register(reg, value);
    return;
  }
  bool dropped = false;
  history_->write_register(reg, value, &dropped);
  note_dropped(dropped);
}

bool Session::write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!history_) return sim_.write_memory(address, bytes);
  bool dropped = false;
  const bool written = history_->write_memory(address, bytes, &dropped);
  note_dropped(dropped);
  return written;
}

Stop Session::forward(const RunUntil& until) {
  return history_ ? history_->run(until) : sim_.run(until);
}

// ---- Packets ----

std::string Session::locked_reason() const {
  return "code read protection " + std::string(describe(sim_.crp_level())) +
         " disables the debug port";
}

void Session::on_packet(std::string_view data) {
  if (mode_ != Mode::Halted) mode_ = Mode::Halted;  // a free run halts for the debugger
  if (!debug_port_open()) {
    // As on the chip: no access to the core or its memories until the flash is erased (ISP).
    reply("E.velmo-sim: " + locked_reason());
    end_ = End::Locked;
    return;
  }
  if (const auto answer = handle(data)) reply(*answer);
  // A monitor reset of flash that asks for protection closes the port behind it.
  if (!debug_port_open() && end_ == End::None) end_ = End::Locked;
}

void Session::on_interrupt() {
  if (mode_ == Mode::Running) interrupt_ = true;
}

std::optional<std::string> Session::handle(std::string_view p) {
  if (p.empty()) return "";
  const std::string_view rest = p.substr(1);
  switch (p[0]) {
    case '?':
      return stop_reply();
    case 'g':
      return read_registers();
    case 'G':
      return write_registers(rest);
    case 'p':
      return read_register(rest);
    case 'P':
      return write_register(rest);
    case 'm':
      return read_memory(rest);
    case 'M':
      return write_memory_hex(rest);
    case 'X':
      return write_memory_binary(rest);
    case 'c':
    case 'C':
    case 's':
    case 'S': {
      // C and S carry a signal first ("C05;addr"): a bare-metal target has none to deliver.
      std::string_view address = rest;
      if (p[0] == 'C' || p[0] == 'S') {
        const std::size_t semi = rest.find(';');
        address = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
      }
      if (!address.empty() && !parse_hex_u32(address)) return "E01";
      resume(p[0] == 'c' || p[0] == 'C' ? 'c' : 's', address);
      return std::nullopt;
    }
    case 'Z':
    case 'z':
      return breakpoint(p);
    case 'H':
      return rest.size() >= 1 && (rest[0] == 'g' || rest[0] == 'c') && our_thread(rest.substr(1))
                 ? "OK"
                 : "E01";
    case 'T':
      return our_thread(rest) && rest != "-1" && rest != "0" ? "OK" : "E01";
    case 'q':
      return query(p);
    case 'Q':
      if (p == "QStartNoAckMode") {
        // The OK still goes with an acknowledgement; everything after it without.
        reply("OK");
        no_ack_ = true;
        return std::nullopt;
      }
      return "";
    case 'v':
      return v_packet(p);
    case 'b':
      if ((p == "bs" || p == "bc") && history_) return reverse(p == "bs");
      return "";
    case 'D':
      sw_breakpoints_.clear();
      hw_breakpoints_.clear();
      watchpoints_.clear();
      reply("OK");
      log_("velmo-sim: the debugger detached; the board runs on");
      end_ = End::Detached;
      start_running(Mode::FreeRunning, false);
      return std::nullopt;
    case 'k':
      log_("velmo-sim: the debugger killed the session; the board is reset and halted");
      reset_board();
      end_ = End::Killed;
      return std::nullopt;
    default:
      return "";
  }
}

std::string Session::query(std::string_view p) {
  if (p.starts_with("qSupported")) {
    swbreak_ = p.find("swbreak+") != std::string_view::npos;
    char text[160];
    std::snprintf(text, sizeof text,
                  "PacketSize=%zx;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;"
                  "vContSupported+%s%s",
                  kMaxPacketData, swbreak_ ? ";swbreak+;hwbreak+" : "",
                  history_ ? ";ReverseStep+;ReverseContinue+" : "");
    return text;
  }
  if (p.starts_with("qXfer:")) return xfer(p.substr(6));
  if (p.starts_with("qRcmd,")) return monitor(p.substr(6));
  if (p == "qC") return "QC1";
  if (p == "qfThreadInfo") return "m1";
  if (p == "qsThreadInfo") return "l";
  if (p.starts_with("qAttached")) return "1";
  if (p.starts_with("qSymbol")) return "OK";
  return "";
}

std::optional<std::string> Session::v_packet(std::string_view p) {
  if (p == "vCont?") return "vCont;c;C;s;S;t";
  if (p.starts_with("vCont;")) return vcont(p.substr(6));
  if (p.starts_with("vFlashErase:")) return flash_erase(p.substr(12));
  if (p.starts_with("vFlashWrite:")) return flash_write(p.substr(12));
  if (p == "vFlashDone") return flash_done();
  if (p.starts_with("vKill")) {
    log_("velmo-sim: the debugger killed the session; the board is reset and halted");
    reset_board();
    end_ = End::Killed;
    return "OK";
  }
  return "";  // vMustReplyEmpty and everything not supported
}

// ---- Registers ----

std::string Session::read_registers() const {
  std::string out;
  for (unsigned i = 0; i < kGdbRegisterCount; ++i) {
    out += le32_hex(sim_.read_register(g_packet_register(i)));
  }
  return out;
}

std::string Session::write_registers(std::string_view hex) {
  if (hex.size() != kGdbRegisterCount * 8) return "E01";
  std::uint32_t values[kGdbRegisterCount];
  for (unsigned i = 0; i < kGdbRegisterCount; ++i) {
    const auto value = parse_le32_hex(hex.substr(i * 8, 8));
    if (!value) return "E01";
    values[i] = *value;
  }
  for (unsigned i = 0; i < kGdbRegisterCount; ++i) {
    const CoreReg reg = g_packet_register(i);
    const std::uint32_t value = reg == CoreReg::Pc ? values[i] & ~1u : values[i];
    // G carries every register: only those that change are inputs.
    if (sim_.read_register(reg) != value) set_register(reg, value);
  }
  return "OK";
}

std::string Session::read_register(std::string_view number) const {
  const auto n = parse_hex_u32(number);
  const auto reg = n ? core_register(*n) : std::nullopt;
  if (!reg) return "E01";
  return le32_hex(sim_.read_register(*reg));
}

std::string Session::write_register(std::string_view assignment) {
  const std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return "E01";
  const auto n = parse_hex_u32(assignment.substr(0, eq));
  const auto reg = n ? core_register(*n) : std::nullopt;
  const auto value = parse_le32_hex(assignment.substr(eq + 1));
  if (!reg || !value) return "E01";
  set_register(*reg, *reg == CoreReg::Pc ? *value & ~1u : *value);
  return "OK";
}

// ---- Memory ----

std::string Session::read_memory(std::string_view args) const {
  const auto range = parse_range(args);
  if (!range || range->second == 0 || range->second > kMaxReadBytes ||
      wraps(range->first, range->second)) {
    return "E01";
  }
  std::vector<std::uint8_t> bytes(range->second);
  if (sim_.read_memory(range->first, bytes)) return to_hex(bytes);
  // A read may be partial: the bytes up to the first that nothing holds.
  std::size_t readable = 0;
  for (; readable < bytes.size(); ++readable) {
    if (!sim_.read_memory(range->first + static_cast<std::uint32_t>(readable),
                          std::span(&bytes[readable], 1))) {
      break;
    }
  }
  if (readable == 0) return "E01";
  return to_hex(std::span(bytes.data(), readable));
}

std::string Session::write_memory_hex(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto range = parse_range(args.substr(0, colon));
  const auto bytes = from_hex(args.substr(colon + 1));
  if (!range || !bytes || bytes->size() != range->second || wraps(range->first, range->second)) {
    return "E01";
  }
  if (bytes->empty()) return "OK";
  return write_bytes(range->first, *bytes) ? "OK" : "E01";
}

std::string Session::write_memory_binary(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto range = parse_range(args.substr(0, colon));
  const auto bytes = unescape_binary(args.substr(colon + 1));
  if (!range || !bytes || bytes->size() != range->second || wraps(range->first, range->second)) {
    return "E01";
  }
  if (bytes->empty()) return "OK";  // GDB's probe for X
  return write_bytes(range->first, *bytes) ? "OK" : "E01";
}

// ---- Breakpoints and watchpoints ----

std::string Session::breakpoint(std::string_view p) {
  // Z<type>,<addr>,<kind>[;cond...]
  if (p.size() < 4 || p[2] != ',') return "E01";
  const bool insert = p[0] == 'Z';
  const char type = p[1];
  std::string_view args = p.substr(3);
  if (const std::size_t semi = args.find(';'); semi != std::string_view::npos) {
    args = args.substr(0, semi);
  }
  const auto range = parse_range(args);
  if (!range) return "E01";
  const auto [address, kind] = *range;
  if (type == '0' || type == '1') {
    if (kind != 2 && kind != 3 && kind != 4) return "E01";  // Thumb, Thumb-2, ARM
    auto& set = type == '0' ? sw_breakpoints_ : hw_breakpoints_;
    const std::uint32_t at = address & ~1u;
    if (!insert) {
      set.erase(at);
      return "OK";
    }
    if (!set.contains(at) && sw_breakpoints_.size() + hw_breakpoints_.size() >= kMaxBreakpoints) {
      return "E0e";
    }
    set.insert(at);
    return "OK";
  }
  if (type == '2' || type == '3' || type == '4') {
    if (kind == 0 || kind > kMaxWatchSize || wraps(address, kind)) return "E01";
    const Watch w{address, kind, type};
    if (!insert) {
      watchpoints_.erase(w);
      return "OK";
    }
    std::uint8_t probe = 0;
    if (!sim_.read_memory(address, std::span(&probe, 1)) ||
        !sim_.read_memory(address + kind - 1, std::span(&probe, 1))) {
      return "E01";
    }
    if (!watchpoints_.contains(w) && watchpoints_.size() >= kMaxWatchpoints) return "E0e";
    watchpoints_.insert(w);
    return "OK";
  }
  return "";
}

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
    stop = forward(until);
  } else {
    stop = forward(run_limits(slice));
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

// ---- Flash ----

std::string Session::flash_erase(std::string_view args) {
  const auto range = parse_range(args);
  if (!range) return "E01";
  const auto [address, length] = *range;
  if (address % kFlashBlockSize != 0 || length % kFlashBlockSize != 0) return "E01";
  bool dropped = false;
  const bool erased = history_ ? history_->erase_flash(address, length, &dropped)
                               : sim_.erase_flash(address, length);
  note_dropped(dropped);
  if (!erased) return "E01";
  return "OK";
}

std::string Session::flash_write(std::string_view args) {
  const std::size_t colon = args.find(':');
  if (colon == std::string_view::npos) return "E01";
  const auto address = parse_hex_u32(args.substr(0, colon));
  const auto bytes = unescape_binary(args.substr(colon + 1));
  bool dropped = false;
  const bool programmed = address && bytes &&
                          (history_ ? history_->program_flash(*address, *bytes, &dropped)
                                    : sim_.program_flash(*address, *bytes));
  note_dropped(dropped);
  if (!programmed) return "E.memtype";
  if (*address < 0x20 && !bytes->empty()) vectors_written_ = true;
  return "OK";
}

std::string Session::flash_done() {
  // A flash tool that programs the vector table stores the boot ROM's checksum in word 7 when
  // the linker left it at 0, as the image loader does for an ELF file; a word 7 that is not 0
  // stays as written, and the boot ROM judges it at the next reset.
  if (vectors_written_) {
    vectors_written_ = false;
    std::uint8_t vectors[32];
    if (sim_.read_memory(0, vectors)) {
      std::uint32_t sum = 0;
      std::uint32_t word7 = 0;
      for (int i = 0; i < 8; ++i) {
        const std::uint32_t w = vectors[4 * i] | vectors[4 * i + 1] << 8 |
                                vectors[4 * i + 2] << 16 |
                                static_cast<std::uint32_t>(vectors[4 * i + 3]) << 24;
        if (i < 7) sum += w;
        word7 = w;
      }
      if (word7 == 0 && sum != 0) {
        const std::uint32_t check = 0u - sum;
        const std::uint8_t bytes[4] = {
            static_cast<std::uint8_t>(check), static_cast<std::uint8_t>(check >> 8),
            static_cast<std::uint8_t>(check >> 16), static_cast<std::uint8_t>(check >> 24)};
        if (history_) {
          (void)history_->program_flash(28, bytes);
        } else {
          (void)sim_.program_flash(28, bytes);
        }
        // GDB takes nothing but OK here: the note goes to the server's output only.
        log_("velmo-sim: vector word 7 was 0: the boot ROM's checksum 0x" + hex8(check) +
             " stored there");
      }
    }
  }
  return "OK";
}

// ---- qXfer ----

std::string Session::xfer(std::string_view args) {
  // features:read:target.xml:off,len   memory-map:read::off,len
  std::string_view document;
  std::string_view rest;
  if (args.starts_with("features:read:target.xml:")) {
    document = target_xml();
    rest = args.substr(25);
  } else if (args.starts_with("memory-map:read::")) {
    document = memory_map_xml();
    rest = args.substr(17);
  } else if (args.starts_with("features:read:") || args.starts_with("memory-map:read:")) {
    return "E00";
  } else {
    return "";
  }
  const auto range = parse_range(rest);
  if (!range) return "E00";
  const auto [offset, length] = *range;
  if (offset > document.size()) return "E00";
  const std::size_t take = std::min<std::size_t>({length, document.size() - offset, kMaxReadBytes});
  const bool last = offset + take >= document.size();
  return (last ? "l" : "m") + escape_binary(document.substr(offset, take));
}

}  // namespace velmo::sim::gdb
