#pragma once
// The UART's line to a terminal on the host while the board boots (--uart stdio, --uart pty):
// what the board sends on TXD goes to the host as each character's stop bit ends, and what the
// host sends enters through the door (Door::send_serial), so that it reaches RXD as a terminal's
// bytes would.
//
// The boot runs in slices of 1 ms of simulated time paced to the wall clock (real time, as the
// live page runs at its default speed): after each slice the board stands, the characters it
// finished are written out, and the console waits for the wall clock to catch up, taking the
// host's bytes as they come; bytes read while it waits enter at the slice's end, so a byte
// reaches the board within a slice of the moment it was read. A host faster than the line is
// held back: no more bytes are given than the line carries in a slice or so, the rest
// wait on the host's side; and none is given before the firmware has clocked the receiver and
// given it its pin (a terminal's bytes then would be lost on the board, a pipe's all of them).
//
// The boot ends as boot() does (at --ms, an error code, a fault, the time cap), when SIGINT or
// SIGTERM comes (as run time reached: the user ends the session), or, once the host's side has
// closed (the end of stdin), when every byte from it has reached the receive FIFO, the board has
// sent all it had to send and the firmware idles.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "host/pseudo-terminal.h"
#include "live/pacer.h"
#include "live/stop-signals.h"
#include "models/uart-line.h"
#include "simulator/simulator.h"

namespace velmo::sim::cli {

// The host's end of the line.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // What the host sent, waiting up to `timeout` for it: empty when nothing came, nullopt once
  // the host's side has closed.
  virtual std::optional<std::string> read(std::chrono::milliseconds timeout) = 0;
  // The board's bytes, to the host.
  virtual void write(std::string_view bytes) = 0;
};

// stdin and stdout. Throws std::runtime_error when stdout cannot be written.
class StdioPort final : public SerialPort {
 public:
  std::optional<std::string> read(std::chrono::milliseconds timeout) override;
  void write(std::string_view bytes) override;

 private:
  bool closed_ = false;
};

// A pseudo-terminal, its path printed on `out` as the ISP mode prints its own. The host's side
// never closes: a terminal program may come and go.
class PtyPort final : public SerialPort {
 public:
  explicit PtyPort(std::ostream& out);
  std::optional<std::string> read(std::chrono::milliseconds timeout) override;
  void write(std::string_view bytes) override { (void)terminal_.write_some(bytes); }

 private:
  isp::PseudoTerminal terminal_;
};

class SerialConsole {
 public:
  static constexpr Ticks kSlice = kTicksPerMs;
  // Bytes given to the board and not yet received at the most: more than a slice carries at
  // 921600 baud, so that a fast host keeps the line busy.
  static constexpr std::size_t kLineAhead = 128;
  // The host's bytes read ahead of the board at the most; the rest stay in the host's buffers.
  static constexpr std::size_t kHeldAtMost = 4096;

  // `signals` may be null: then only the host's side and the boot's own ends end a boot.
  SerialConsole(SerialPort& port, const live::StopSignals* signals)
      : port_(port), signals_(signals) {}

  // The slices of one boot, for Simulator::boot(const BootSlices&).
  BootSlices slices();

 private:
  NextSlice between(Simulator& sim);
  // Writes the characters the board finished sending by now.
  void forward_sent(const Simulator& sim);
  // Waits for the wall clock to reach the board's time, taking the host's bytes meanwhile.
  void pace(const Simulator& sim);
  void take_input(std::chrono::milliseconds timeout);
  // Gives the board what the line has room for.
  void feed(Simulator& sim);

  SerialPort& port_;
  const live::StopSignals* signals_;
  live::Pacer pacer_;
  unsigned boot_ = 0;
  UartSentReader sent_;  // the UART's channel in this boot's bus log
  std::string waiting_;  // the host's bytes not yet given to the board
  bool host_closed_ = false;
  bool stop_asked_ = false;
};

// A boot with a terminal on the line ends when the host ends it, or after an hour of board time.
inline constexpr Ticks kSerialSessionCap = 3600 * kTicksPerSecond;

// What --uart asks for while the board runs.
enum class UartHost : std::uint8_t { None, Stdio, Pty };

// The console of --uart stdio or pty with its port and the stop signals it ends a boot on.
class SerialHost {
 public:
  // Throws std::runtime_error when the pseudo-terminal or the signals cannot be had.
  SerialHost(UartHost kind, std::ostream& out);
  BootSlices slices() { return console_.slices(); }

 private:
  static std::unique_ptr<SerialPort> open_port(UartHost kind, std::ostream& out);

  live::StopSignals signals_;
  std::unique_ptr<SerialPort> port_;
  SerialConsole console_;
};

}  // namespace velmo::sim::cli
