#pragma once
// The host end of a serial line (the ISP's, the UART's): a pseudo-terminal whose other end (path())
// a flash tool opens as if it were /dev/ttyUSB0. Raw mode, so that every byte passes as it is.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::sim::isp {

class PseudoTerminal {
 public:
  // Throws std::runtime_error with the failing call's reason.
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal device to give the client, e.g. /dev/pts/7.
  const std::string& path() const { return path_; }

  // What the client sent, waiting up to `timeout`: empty when nothing came. nullopt once a
  // client that had the terminal open has closed it.
  std::optional<std::string> read(std::chrono::milliseconds timeout);
  // Everything, to the client; false when it has gone.
  bool write(std::string_view bytes);
  // What the terminal takes now, without waiting for a client that does not read (a serial
  // line's bytes that nobody takes are lost); how many bytes it took.
  std::size_t write_some(std::string_view bytes);

 private:
  int master_ = -1;
  std::string path_;
  bool client_seen_ = false;
};

}  // namespace velmo::sim::isp
