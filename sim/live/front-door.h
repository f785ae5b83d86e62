#pragma once
// The live server's listening socket, in front of the HTTP library. civetweb gives every
// connection a worker thread from the moment it is accepted, so a hundred clients that never
// finish their headers hold every worker; and it reads a WebSocket frame whole, into memory of
// the size the frame announces, before the page's handler can judge it. So the public port is
// ours: one thread reads every new connection's request head, without a thread of its own, under
// a deadline and with a limit of unfinished heads per client address (the oldest goes first);
// only a whole head is passed on, over the loopback, to civetweb. On a WebSocket, every frame
// from the page passes FrameGate (ws-message.h) before its payload does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmo::sim::live {

struct FrontDoorLimits {
  std::chrono::milliseconds head_deadline{3000};  // from the connection to its head's end
  std::size_t max_head_bytes = 16 * 1024;
  std::size_t unfinished_per_address = 16;
  std::size_t max_relays = 128;            // connections passed on at once
  std::uint64_t max_frame_payload = 4096;  // a WebSocket frame from a page, at most
};

class FrontDoor {
 public:
  using Log = std::function<void(const std::string&)>;

  // Listens on `address`:`port` (0: any free port) and passes requests on to 127.0.0.1:`inner`.
  // Throws std::runtime_error when it cannot listen there.
  FrontDoor(const std::string& address, int port, int inner, FrontDoorLimits limits, Log log);
  ~FrontDoor();
  FrontDoor(const FrontDoor&) = delete;
  FrontDoor& operator=(const FrontDoor&) = delete;

  int port() const { return port_; }
  std::uint64_t refused() const { return refused_; }

 private:
  struct Pending;
  struct Relay;
  void accept_loop();
  void take_new_connection(std::list<Pending>& pending);
  void start_relay(int client, std::string head);
  void relay(Relay& r, const std::string& head);
  void reap_relays(bool all);

  int inner_;
  FrontDoorLimits limits_;
  Log log_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};  // a byte on it ends the accept loop
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> refused_{0};
  std::mutex mutex_;
  std::list<std::unique_ptr<Relay>> relays_;
  std::thread thread_;
};

}  // namespace velmo::sim::live
