#pragma once
// The GDB server's socket side: it listens on a TCP address (127.0.0.1 unless told otherwise),
// takes one client at a time, frames and acknowledges packets, and drives the Session on this
// one thread: the board runs in slices of board time, and the connection is looked at between
// them (for a Ctrl-C, a new packet or a second client, which is refused with a one-line
// E packet and closed without disturbing the first). SIGINT and SIGTERM end the server cleanly.
// A seek or a reverse run inside one packet asks the server between its slices whether to stop:
// for a Ctrl-C, a signal or a client that has closed (each then handled by the loop as usual),
// while a second client is refused there and then.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "core/sim-time.h"
#include "gdb/gdb-session.h"

namespace velmo::sim::gdb {

struct ListenAddress {
  std::string host = "127.0.0.1";  // dotted IPv4
  std::uint16_t port = 0;          // 0: the system picks a free one
  bool loopback() const;
};

// "[ADDR:]PORT": "3333", "0", "127.0.0.1:3333", "0.0.0.0:3333", "localhost:3333". Throws
// std::invalid_argument with a one-line message for anything else.
ListenAddress parse_listen_address(std::string_view text);

// Board time per slice of a run: short enough that a Ctrl-C is seen at once, long enough that
// the looks at the socket cost little.
inline constexpr Ticks kRunSlice = 2 * kTicksPerMs;

// How long one reply may wait for a client to take it before the client is dropped.
inline constexpr std::chrono::milliseconds kSendDeadline{500};

class GdbServer {
 public:
  // Binds and listens; throws std::runtime_error with the reason when it cannot.
  GdbServer(Session& session, const ListenAddress& address, std::ostream& log);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Serves clients until SIGINT or SIGTERM, or, with `once`, until the first client has gone.
  void serve(bool once);

 private:
  class Connection;
  void accept_client();
  // False while the client is connected; a close it has sent is seen (and the client dropped).
  bool client_closed();
  void read_client();
  void drop_client(const std::string& why);
  // The session's interruption check during a long packet: true for a Ctrl-C, a signal or the
  // client's close; a second client is refused meanwhile.
  bool long_work_interrupted();

  Session& session_;
  std::ostream& log_;
  int listen_fd_ = -1;
  int signal_fd_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<Connection> client_;
  bool client_gone_ = false;
};

}  // namespace velmo::sim::gdb
