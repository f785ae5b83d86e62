#pragma once
// The debugger's side of the board: what each GDB remote packet does to the Simulator, and the
// run control between a continue and its stop reply (the GDB manual,
// "Packets" and "Stop Reply Packets").
//
// A Session lives as long as the server; a client attaches to it and leaves it. The board is in
// one of three modes:
//   Halted       nothing runs; packets are answered at once.
//   Running      after c, s or vCont: the server calls run_slice() between looks at the
//                connection, and the session sends the stop reply when the run stops (a
//                breakpoint, a watchpoint, a step done, an interrupt, a fault).
//   FreeRunning  after a detach or `monitor reset run`: the board runs on with no breakpoints
//                and no stop reply owed; the next packet halts it first, without a reply.
// Breakpoints of both kinds (Z0 and Z1) are run-control breakpoints: flash is never patched.
// Simulated time is paced to the host's clock while the board runs, so that the board goes no
// faster than a real one (the LED blinks at its real rhythm, a Ctrl-C after a second finds a
// second of board time gone); time stands while the board is halted.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "simulator/history.h"
#include "simulator/simulator.h"

namespace velmo::sim {
class Symbolizer;
}

namespace velmo::sim::gdb {

// Where replies go: the server's connection, or a test's recorder.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // One packet's data, unframed and already escaped where it carries binary data.
  virtual void send(std::string_view data) = 0;
};

// Where the session's messages for the person at the server go (stdout in velmo-sim).
using LogLine = std::function<void(const std::string&)>;

class Session {
 public:
  enum class Mode : std::uint8_t { Halted, Running, FreeRunning };
  // Locked: code read protection (CRP1 to CRP3) disables the chip's debug port, so the session
  // cannot go on; the server closes the connection.
  enum class End : std::uint8_t { None, Detached, Killed, Locked };

  static constexpr std::size_t kDefaultHistoryBytes = 64u * 1024 * 1024;

  // The board is reset and halted at the reset vector. `symbols` may be null (a .bin image).
  // `history_bytes` caps the snapshots kept for reverse execution; 0 turns it off.
  Session(Simulator& sim, const Symbolizer* symbols, LogLine log,
          std::size_t history_bytes = kDefaultHistoryBytes);
  // The door points into the session (at its history): a session stays where it was made.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A client has connected: acknowledgements on, no end; the board halts if it ran free.
  void attach(PacketSink& sink);
  // The connection is gone (the client closed it, or D or k was handled): nothing more is sent.
  void leave();

  // Handles one packet (its raw data between '$' and '#').
  void on_packet(std::string_view data);
  // Ctrl-C from the client: a run under way stops with SIGINT at the next slice boundary.
  void on_interrupt();

  Mode mode() const { return mode_; }
  // The debug port answers: the flash's protection level at the last reset allows it.
  bool debug_port_open() const { return debug_access_allowed(sim_.crp_level()); }
  // "code read protection CRP1 disables the debug port"
  std::string locked_reason() const;
  bool no_ack() const { return no_ack_; }
  End end() const { return end_; }

  // Runs the board for at most `slice` of board time, if the host clock allows (see
  // pacing_wait); sends the stop reply when a Running run stops.
  void run_slice(Ticks slice);
  // How long the host should wait before the next slice, so that board time keeps to the
  // host's clock.
  std::chrono::milliseconds pacing_wait() const;

  // The reset the monitor and `k` make: EEPROM kept, board halted at the reset vector.
  void reset_board();

  // Asked between the slices of a seek or a reverse run (which may replay much of the
  // history inside one packet): true stops it where the board then stands, and the packet is
  // answered from there (a reverse run with a SIGINT stop, as a Ctrl-C).
  void set_interruption_check(History::InterruptionCheck check);

 private:
  struct Watch {
    std::uint32_t address;
    std::uint32_t size;
    char type;  // '2' write, '3' read, '4' access
    bool operator<(const Watch& o) const {
      return std::tie(address, size, type) < std::tie(o.address, o.size, o.type);
    }
  };

  void reply(std::string_view data);
  void console(const std::string& text);  // an O packet
  std::string stop_reply() const;
  // Sends the stop reply, after any console text that waited for it.
  void reply_stop();
  std::optional<std::string> handle(std::string_view packet);
  std::optional<std::string> continue_or_step(std::string_view packet);  // c, C, s, S
  std::string select_thread(std::string_view packet);                    // H, T
  std::optional<std::string> set_mode(std::string_view packet);          // Q
  void kill();                                                           // k
  void detach();
  std::string query(std::string_view packet);
  std::optional<std::string> v_packet(std::string_view packet);
  std::string read_registers() const;
  std::string write_registers(std::string_view hex);
  std::string read_register(std::string_view number) const;
  std::string write_register(std::string_view assignment);
  std::string read_memory(std::string_view args) const;
  std::string write_memory_hex(std::string_view args);
  std::string write_memory_binary(std::string_view args);
  std::string breakpoint(std::string_view packet);
  void resume(char action, std::string_view address);
  std::optional<std::string> vcont(std::string_view actions);
  std::string flash_erase(std::string_view args);
  std::string flash_write(std::string_view args);
  std::string flash_done();
  std::string monitor(std::string_view hex_command);
  std::string monitor_command(const std::string& command);
  std::string xfer(std::string_view args);

  // The board's inputs, through the door: a replay gives them again, and one made while the
  // board stands in the past starts a new future (note_dropped() says so on the console).
  void set_register(CoreReg reg, std::uint32_t value);
  bool write_bytes(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void note_dropped();
  std::optional<std::string> reverse(bool single_step);
  std::string history_command(const std::vector<std::string>& words);
  std::string seek_command(const std::string& to);  // monitor seek COUNT|TIME
  std::string reset_command(const std::vector<std::string>& words);
  std::string eeprom_command(const std::vector<std::string>& words);
  std::string pin_command(const std::vector<std::string>& words);

  void start_running(Mode mode, bool single_step);
  void finish_run(const Stop& stop);
  void report_stop_message(const Stop& stop);
  RunUntil run_limits(Ticks slice) const;
  // The breakpoints and watchpoints GDB has set, as run conditions.
  RunUntil stops() const;
  std::optional<std::string> watch_reason(const WatchHit& hit) const;

  // What the session reads; every change goes through door_.
  const Simulator& sim_;
  const Symbolizer* symbols_;
  LogLine log_;
  PacketSink* sink_ = nullptr;
  Mode mode_ = Mode::Halted;
  End end_ = End::None;
  bool no_ack_ = false;
  bool interrupt_ = false;
  bool single_step_ = false;
  bool swbreak_ = false;  // the client takes swbreak:/hwbreak: stop reasons
  std::set<std::uint32_t> sw_breakpoints_;
  std::set<std::uint32_t> hw_breakpoints_;
  std::set<Watch> watchpoints_;
  std::uint64_t run_start_instructions_ = 0;
  // The last stop, for '?': signal and stop reason.
  std::uint8_t last_signal_ = 5;
  std::string last_reason_;
  // Pacing: the host time and the board time when the run began.
  std::chrono::steady_clock::time_point wall_start_;
  Ticks board_start_ = 0;
  // Why the boot ROM refused the image at the last reset; empty when it started it.
  std::string refusal_;
  // The flash writes since the last vFlashDone reached vector word 7.
  bool vectors_written_ = false;
  // Reverse execution: the board's past since the last reset.
  std::size_t history_bytes_;
  std::optional<History> history_;
  // The way into the board: the history when there is one, else the simulator itself.
  Door* door_ = nullptr;
  std::string pending_console_;  // said with the next stop reply (GDB shows O packets then)
};

}  // namespace velmo::sim::gdb
