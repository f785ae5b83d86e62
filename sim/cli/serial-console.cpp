#include "cli/serial-console.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "models/uart-line.h"

namespace velmo::sim::cli {

std::optional<std::string> StdioPort::read(std::chrono::milliseconds timeout) {
  if (closed_) return std::nullopt;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return std::string();  // nothing yet (or a signal: looked at by the caller)
  char buffer[4096];
  const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::string();
  closed_ = true;  // the end of stdin, or stdin that cannot be read
  return std::nullopt;
}

void StdioPort::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("cannot write stdout: ") + std::strerror(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

PtyPort::PtyPort(std::ostream& out) {
  out << "UART: " << terminal_.path() << "\n"
      << "UART: a terminal program can open it, e.g. picocom -b 115200 " << terminal_.path()
      << "\n";
  out.flush();
}

std::optional<std::string> PtyPort::read(std::chrono::milliseconds timeout) {
  // A terminal program that closed the line may open it again: the line stays.
  return terminal_.read(timeout).value_or(std::string());
}

SerialHost::SerialHost(UartHost kind, std::ostream& out)
    : port_(open_port(kind, out)), console_(*port_, &signals_) {}

std::unique_ptr<SerialPort> SerialHost::open_port(UartHost kind, std::ostream& out) {
  if (kind == UartHost::Pty) return std::make_unique<PtyPort>(out);
  return std::make_unique<StdioPort>();
}

BootSlices SerialConsole::slices() {
  return {.every = kSlice, .between = [this](Simulator& sim) { return between(sim); }};
}

NextSlice SerialConsole::between(Simulator& sim) {
  if (sim.boots() != boot_) {  // the boot's first look: its log and its time start again
    boot_ = sim.boots();
    sent_.restart();
    pacer_.rebase(sim.now(), live::Pacer::Clock::now());
  }
  forward_sent(sim);
  if (signals_ != nullptr && !stop_asked_) stop_asked_ = signals_->wait(0);
  if (stop_asked_) return NextSlice::End;
  pace(sim);
  feed(sim);
  const SerialLineState line = sim.serial_line();
  if (host_closed_ && waiting_.empty() && line.to_receive == 0 && !line.sending) {
    return NextSlice::RunToIdle;
  }
  return NextSlice::Run;
}

void SerialConsole::forward_sent(const Simulator& sim) {
  const auto channel = sim.bus_log().records.find(uart_record_format()->name());
  if (channel == sim.bus_log().records.end()) return;
  const std::vector<std::uint8_t> bytes = sent_.take(channel->second.entries, sim.now());
  if (!bytes.empty()) port_.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void SerialConsole::pace(const Simulator& sim) {
  while (true) {
    const auto now = live::Pacer::Clock::now();
    const Ticks due = pacer_.target(sim.now(), now).value_or(sim.now());
    if (due >= sim.now()) {
      take_input(std::chrono::milliseconds(0));
      return;
    }
    // Ahead of the wall clock: wait for it, or for the host's next bytes.
    const Ticks ahead = sim.now() - due;
    take_input(std::chrono::milliseconds(std::max<Ticks>(1, ahead / kTicksPerMs)));
    if (!waiting_.empty() || host_closed_) return;
  }
}

void SerialConsole::take_input(std::chrono::milliseconds timeout) {
  // The host's bytes wait on its side while the board has enough of them.
  if (host_closed_ || waiting_.size() >= kHeldAtMost) {
    std::this_thread::sleep_for(timeout);
    return;
  }
  const std::optional<std::string> bytes = port_.read(timeout);
  if (!bytes) {
    host_closed_ = true;
    return;
  }
  waiting_ += *bytes;
}

void SerialConsole::feed(Simulator& sim) {
  const SerialLineState line = sim.serial_line();
  // Bytes wait on the host's side until the firmware has clocked the receiver and given it RXD:
  // a pipe's bytes are not lost to a firmware still starting up.
  if (waiting_.empty() || !line.receiving || line.to_receive >= kLineAhead) return;
  const std::size_t queued = line.to_receive;
  const std::size_t n = std::min(waiting_.size(), kLineAhead - queued);
  const auto* data = reinterpret_cast<const std::uint8_t*>(waiting_.data());
  sim.send_serial(std::span<const std::uint8_t>(data, n));
  waiting_.erase(0, n);
}

}  // namespace velmo::sim::cli
