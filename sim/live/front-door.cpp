/*
 * Accepts public connections on one thread, collects each request head without blocking, and hands
 * a finished one to a relay thread that copies bytes between the client and the inner server. A
 * connection moves from the accept loop's pending list to relays_, and its client socket goes with
 * it. mutex_ guards relays_ and each relay's inner socket; the pending list needs no lock, because
 * the accept thread alone uses it. A relay thread shuts its sockets down at its end, and
 * reap_relays closes them after joining it.
 */
#include "live/front-door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "host/socket-send.h"
#include "live/ws-message.h"

namespace velmo::sim::live {
namespace {

using Clock = std::chrono::steady_clock;

std::string address_of(const sockaddr_storage& peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, text, sizeof text);
  }
  return text;
}

// A request head that asks for a WebSocket (RFC 6455 §4.1: "Upgrade: websocket").
bool asks_for_websocket(std::string head) {
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The newline ties the match to the start of a line, so the request line cannot match. If the
  // header is the last line, the search for its end gives npos and a found "websocket" still
  // compares lower; a missing one is npos itself and does not.
  const std::size_t at = head.find("\nupgrade:");
  return at != std::string::npos && head.find("websocket", at) < head.find('\n', at + 1);
}

int connect_inner(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

// A connection whose head is still coming.
struct FrontDoor::Pending {
  int fd;
  std::string address;
  Clock::time_point deadline;
  // May run past the blank line: bytes that came in the same read stay in it for the relay.
  std::string head;
};

// A connection passed on: its thread relays both ways until one side ends.
struct FrontDoor::Relay {
  int client = -1;
  // -1 until the relay's thread has connected; written under mutex_, since reap_relays reads it
  // from another thread.
  int inner = -1;
  std::atomic<bool> done{false};
  std::thread thread;
};

FrontDoor::FrontDoor(const std::string& address, int port, int inner, FrontDoorLimits limits,
                     Log log)
    : inner_(inner), limits_(limits), log_(std::move(log)) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    throw std::runtime_error("cannot serve on " + address + ":" + service + " (no such address)");
  }
  listen_fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  if (listen_fd_ >= 0) (void)setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool listening = listen_fd_ >= 0 &&
                         ::bind(listen_fd_, found->ai_addr, found->ai_addrlen) == 0 &&
                         ::listen(listen_fd_, 128) == 0;
  ::freeaddrinfo(found);
  if (!listening || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::string why = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("cannot serve on " + address + ":" + service + " (" + why + ")");
  }
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  (void)getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &size);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  // Last, because the loop uses listen_fd_ and wake_ at once, and a throw above must leave no
  // thread running.
  thread_ = std::thread([this] { accept_loop(); });
}

FrontDoor::~FrontDoor() {
  // The order matters: the flag comes before the byte that wakes the poll, the accept thread is
  // joined before the relays are reaped so that it can add no more, and the descriptors close once
  // no thread uses them.
  stopping_ = true;
  (void)::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  reap_relays(true);
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void FrontDoor::take_new_connection(std::list<Pending>& pending) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  const std::string address = address_of(peer);
  // One address holds only so many unfinished heads: its oldest makes room for the newest, so
  // that a crowd of slow connections cannot shut out a client that sends its request at once.
  const auto same = [&](const Pending& p) { return p.address == address; };
  if (static_cast<std::size_t>(std::count_if(pending.begin(), pending.end(), same)) >=
      limits_.unfinished_per_address) {
    // New entries go to the back, so the first match is the oldest. With a limit of 16, a 17th
    // connection closes the first and the count stays at 16.
    const auto oldest = std::find_if(pending.begin(), pending.end(), same);
    ::close(oldest->fd);
    pending.erase(oldest);
    ++refused_;
  }
  pending.push_back({fd, address, Clock::now() + limits_.head_deadline, {}});
}

void FrontDoor::accept_loop() {
  std::list<Pending> pending;
  bool said_slow = false;
  while (!stopping_) {
    // Slot 0 is the wake pipe, slot 1 the listening socket, and the pending connections follow
    // from slot 2 in list order. The poll's 100 ms timeout lets deadlines and finished relays be
    // noticed when nothing arrives.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Pending& p : pending) fds.push_back({p.fd, POLLIN, 0});
    (void)::poll(fds.data(), fds.size(), 100);
    if (stopping_) break;
    if (fds[1].revents & POLLIN) take_new_connection(pending);
    const auto now = Clock::now();
    std::size_t index = 2;
    for (auto it = pending.begin(); it != pending.end(); ++index) {
      Pending& p = *it;
      bool drop = now > p.deadline;
      // take_new_connection may have changed the list since the poll, so a slot counts only if its
      // descriptor matches. If it evicted fd 7 from 7 and 8, then 8 now stands at slot 2, where
      // the poll had 7; it is skipped in this round and the next poll reports it again.
      if (!drop && index < fds.size() && fds[index].fd == p.fd &&
          (fds[index].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[4096];
        const ssize_t n = ::recv(p.fd, buffer, sizeof buffer, 0);
        if (n > 0) p.head.append(buffer, static_cast<std::size_t>(n));
        drop = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
      }
      const std::size_t end = p.head.find("\r\n\r\n");
      if (!drop && end == std::string::npos && p.head.size() > limits_.max_head_bytes) drop = true;
      if (drop) {
        if (now > p.deadline && !said_slow && log_) {
          log_("live: dropped a connection that sent no whole request within " +
               std::to_string(limits_.head_deadline.count()) + " ms");
          said_slow = true;
        }
        ++refused_;
        ::close(p.fd);
        it = pending.erase(it);
        continue;
      }
      if (end != std::string::npos) {
        start_relay(p.fd, std::move(p.head));
        it = pending.erase(it);
        continue;
      }
      ++it;
    }
    reap_relays(false);
  }
  for (const Pending& p : pending) ::close(p.fd);
}

// Takes over client: closes it after a 503 when the relays are at their limit, else leaves it to
// the new relay. Finished relays count toward the limit until they are reaped.
void FrontDoor::start_relay(int client, std::string head) {
  const std::lock_guard lock(mutex_);
  if (relays_.size() >= limits_.max_relays) {
    ++refused_;
    (void)send_all(client,
                   "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                   "Connection: close\r\n\r\n");
    ::close(client);
    return;
  }
  auto r = std::make_unique<Relay>();
  r->client = client;
  // The Relay lives on the heap behind a unique_ptr, so this reference stays good when reap_relays
  // moves the pointer to another list.
  Relay& ref = *r;
  relays_.push_back(std::move(r));
  ref.thread = std::thread([this, &ref, head = std::move(head)] {
    relay(ref, head);
    // Both peers see the end at once; the sockets are closed when the relay is reaped.
    (void)::shutdown(ref.client, SHUT_RDWR);
    const std::lock_guard lock(mutex_);
    if (ref.inner >= 0) (void)::shutdown(ref.inner, SHUT_RDWR);
    ref.done = true;
  });
}

void FrontDoor::reap_relays(bool all) {
  // Joined outside the lock: a relay's thread takes mutex_ to set done, so a join while holding it
  // could wait for ever.
  std::list<std::unique_ptr<Relay>> finished;
  {
    const std::lock_guard lock(mutex_);
    for (auto it = relays_.begin(); it != relays_.end();) {
      if (all || (*it)->done) {
        // A relay still running is told to end: both its sockets shut, so that its poll wakes.
        if (!(*it)->done) {
          (void)::shutdown((*it)->client, SHUT_RDWR);
          // A relay not yet connected has no inner socket to shut; its loop ends by itself, since
          // the destructor sets stopping_ before it asks for all.
          if ((*it)->inner >= 0) (void)::shutdown((*it)->inner, SHUT_RDWR);
        }
        finished.push_back(std::move(*it));
        it = relays_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : finished) {
    // The sockets close only after the join, so that no descriptor number is reused while the
    // relay's thread still works with it.
    if (r->thread.joinable()) r->thread.join();
    ::close(r->client);
    if (r->inner >= 0) ::close(r->inner);
  }
}

void FrontDoor::relay(Relay& r, const std::string& head) {
  // Blocking from here on: this thread is the connection's own.
  (void)::fcntl(r.client, F_SETFL, ::fcntl(r.client, F_GETFL) & ~O_NONBLOCK);
  const int inner = connect_inner(inner_);
  if (inner < 0) return;
  {
    const std::lock_guard lock(mutex_);
    r.inner = inner;
  }
  const bool websocket = asks_for_websocket(head.substr(0, head.find("\r\n\r\n")));
  FrameGate gate(limits_.max_frame_payload);
  const std::size_t body = head.find("\r\n\r\n") + 4;
  // What came after the head is the first of the body or the first frames.
  const auto pass_on = [&](std::string_view bytes) {
    // Only bytes from the client go through the gate, and before they are sent on: when it
    // refuses, nothing of that read reaches the inner server.
    if (websocket) {
      if (const std::string& why = gate.feed(bytes); !why.empty()) {
        ++refused_;
        if (log_) log_("live: closed a page that sent " + why);
        return false;
      }
    }
    return send_all(inner, bytes);
  };
  if (!send_all(inner, std::string_view(head).substr(0, body)) ||
      !pass_on(std::string_view(head).substr(body))) {
    return;
  }
  bool client_open = true;
  char buffer[16 * 1024];
  while (!stopping_) {
    // poll ignores a negative descriptor. Without that, a client that has finished sending would
    // show as readable in every round and the loop would spin.
    pollfd fds[2] = {{client_open ? r.client : -1, POLLIN, 0}, {inner, POLLIN, 0}};
    if (::poll(fds, 2, 250) < 0 && errno != EINTR) return;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(inner, buffer, sizeof buffer, 0);
      if (n <= 0 || !send_all(r.client, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return;
      }
    }
    if (client_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(r.client, buffer, sizeof buffer, 0);
      if (n < 0) return;
      if (n == 0) {
        // The client has said all it will: the server may still answer.
        client_open = false;
        (void)::shutdown(inner, SHUT_WR);
        continue;
      }
      if (!pass_on(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
    }
  }
}

}  // namespace velmo::sim::live
