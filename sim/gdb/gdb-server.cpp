/*
 * Serves one debugger at a time over TCP from a single thread, alternating between a poll of its
 * descriptors and a slice of the session's run. Received bytes become events in the client's
 * decoder and go to the session, whose replies return through Connection as framed packets. While
 * one packet keeps the session busy, the session calls back to ask whether it should stop. When a
 * client is dropped, the session lets go of its sink before the Connection is destroyed.
 */
#include "gdb/gdb-server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gdb/rsp-framing.h"
#include "host/socket-send.h"

namespace velmo::sim::gdb {
namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string peer_name(const sockaddr_in& peer) {
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
}

// The session belongs to the first client; the second learns why and is closed.
void refuse_second_client(int fd, const sockaddr_in& peer, std::ostream& log) {
  (void)send_all(fd, frame_packet("E.velmo-sim: another debugger is connected to this board"));
  ::close(fd);
  log << "velmo-sim: refused a second debugger from " << peer_name(peer) << std::endl;
}

}  // namespace

bool ListenAddress::loopback() const {
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

ListenAddress parse_listen_address(std::string_view text) {
  ListenAddress out;
  std::string_view port = text;
  // Without a colon the whole text is the port, and the host keeps its default of 127.0.0.1.
  if (const std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // inet_pton takes only numeric addresses, so this one name is translated first.
    if (out.host == "localhost") out.host = "127.0.0.1";
    in_addr a{};
    if (inet_pton(AF_INET, out.host.c_str(), &a) != 1) {
      throw std::invalid_argument("--gdb takes [ADDR:]PORT with ADDR a dotted IPv4 address: " +
                                  std::string(text));
    }
  }
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The value is parsed into an unsigned so that 65536 is refused here instead of being cut to 0
  // by the cast below. The test of `end` refuses trailing characters, as in "3333x".
  if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value > 65535) {
    throw std::invalid_argument("--gdb takes [ADDR:]PORT with PORT from 0 to 65535: " +
                                std::string(text));
  }
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

// One client's socket: replies framed, the last one kept for a '-', acknowledgements as the
// session's no-ack mode says.
class GdbServer::Connection final : public PacketSink {
 public:
  // Takes ownership of the descriptor, which the destructor closes; copying is deleted so that it
  // is not closed twice.
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() override { ::close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }
  bool broken() const { return broken_; }
  PacketDecoder& decoder() { return decoder_; }

  void send(std::string_view data) override {
    // Only framed replies are kept. Acknowledgements go through raw(), so a '-' repeats the last
    // packet and not a "+".
    last_ = frame_packet(data);
    raw(last_);
  }
  void raw(std::string_view bytes) {
    // A failed send is remembered and later sends are skipped. The client is not dropped here,
    // because the session may be in the middle of a packet and still use this sink; the server
    // checks broken() afterwards.
    if (!broken_ && !send_all(fd_, bytes)) broken_ = true;
  }
  void resend() { raw(last_); }

 private:
  int fd_;
  bool broken_ = false;
  std::string last_;
  PacketDecoder decoder_;
};

GdbServer::GdbServer(Session& session, const ListenAddress& address, std::ostream& log)
    : session_(session), log_(log) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(system_error("socket"));
  const int on = 1;
  (void)setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(address.port);
  if (inet_pton(AF_INET, address.host.c_str(), &a.sin_addr) != 1) {
    ::close(listen_fd_);
    throw std::runtime_error("not an IPv4 address: " + address.host);
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    // The message is built before the socket is closed, since close() may change errno.
    const std::string error =
        system_error("cannot listen on " + address.host + ":" + std::to_string(address.port));
    ::close(listen_fd_);
    throw std::runtime_error(error);
  }
  socklen_t size = sizeof a;
  (void)getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &size);
  // With port 0 the system has chosen the port, so the real number is read back from the socket
  // for port() and the log.
  port_ = ntohs(a.sin_port);

  // SIGINT and SIGTERM arrive as readable data, so that the server ends between two slices and
  // the EEPROM file is saved as after any run.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  (void)sigprocmask(SIG_BLOCK, &signals, nullptr);
  // signalfd delivers signals that are blocked. Without the block above, their default action
  // would end the process.
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);

  if (!address.loopback()) {
    log_ << "velmo-sim: warning: the GDB server listens on " << address.host
         << ", not on the loopback interface: anyone who can reach it can read and write the "
            "board\n";
  }
  log_ << "velmo-sim: GDB server listening on " << address.host << ":" << port_ << std::endl;
  session_.set_interruption_check([this] { return long_work_interrupted(); });
}

GdbServer::~GdbServer() {
  // The callback holds `this`, and the session is only referenced here, so it must not keep the
  // callback after the server is gone.
  session_.set_interruption_check(nullptr);
  client_.reset();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool GdbServer::client_closed() {
  if (!client_) return true;
  pollfd fd{client_->fd(), POLLIN, 0};
  // What the client sent before it closed is read and handled first; then its end is seen. A
  // few reads at most, so that a client that keeps sending cannot hold the server here.
  for (int reads = 0; reads < 16 && client_ && ::poll(&fd, 1, 0) > 0 &&
                      (fd.revents & (POLLIN | POLLHUP | POLLERR));
       ++reads) {
    // This may drop the client, so the loop tests client_ again before it polls the descriptor,
    // which would then be closed.
    read_client();
  }
  return !client_;
}

void GdbServer::accept_client() {
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  // The connection is accepted even if it will be refused, since one left in the queue would make
  // each poll return at once.
  const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A debugger that reconnects quickly may arrive before the old connection's close has been read.
  // Looking for that close first lets it in instead of refusing it as a second client.
  if (!client_closed()) {
    refuse_second_client(fd, peer, log_);
    return;
  }
  if (!session_.debug_port_open()) {
    (void)send_all(fd, frame_packet("E.velmo-sim: " + session_.locked_reason()));
    ::close(fd);
    log_ << "velmo-sim: refused a debugger from " << peer_name(peer) << ": "
         << session_.locked_reason() << std::endl;
    return;
  }
  // Replies are small and each is waited for, so they should not be held back to be merged with
  // later data.
  const int on = 1;
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A client that sends but never reads fills the socket's buffers; past this deadline it is
  // dropped, so that it cannot hold the server (and its signals and next client) in send().
  timeval deadline{};
  // 500 ms becomes 500000 µs. The field must stay below one million, so a deadline of a second or
  // more would need tv_sec as well.
  deadline.tv_usec = static_cast<suseconds_t>(kSendDeadline.count() * 1000);
  (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &deadline, sizeof deadline);
  client_ = std::make_unique<Connection>(fd);
  // The session keeps a pointer to this Connection until leave(), which drop_client calls before
  // it destroys the object.
  session_.attach(*client_);
  log_ << "velmo-sim: debugger connected from " << peer_name(peer) << std::endl;
}

bool GdbServer::long_work_interrupted() {
  // poll ignores an entry whose descriptor is -1, so the fixed positions hold without a client
  // too.
  pollfd fds[3] = {{signal_fd_, POLLIN, 0},
                   {client_ ? client_->fd() : -1, POLLIN | POLLRDHUP, 0},
                   {listen_fd_, POLLIN, 0}};
  if (::poll(fds, 3, 0) <= 0) return false;
  // The signal is read, and the server ended, by the loop once the packet is answered.
  if (fds[0].revents & POLLIN) return true;
  // POLLRDHUP reports the peer's close even while unread bytes are still waiting in front of it.
  if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;  // the client is going
  if (fds[1].revents & POLLIN) {
    // Only a Ctrl-C stops the work; other bytes wait in the socket for the loop to read.
    char bytes[4096];
    // MSG_PEEK leaves the bytes in the socket, so the loop later reads the same Ctrl-C and passes
    // it on as an interrupt.
    const ssize_t n = ::recv(fds[1].fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n > 0 && std::memchr(bytes, 0x03, static_cast<std::size_t>(n)) != nullptr) return true;
  }
  if (client_ && (fds[2].revents & POLLIN)) {
    // The client is here and has not closed (seen above): a newcomer is a second debugger.
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (fd >= 0) refuse_second_client(fd, peer, log_);
  }
  return false;
}

void GdbServer::drop_client(const std::string& why) {
  // The session must forget its sink before the Connection is destroyed. client_gone_ stays set
  // from here on, which is what ends serve() with `once`.
  session_.leave();
  client_.reset();
  client_gone_ = true;
  log_ << "velmo-sim: " << why << std::endl;
}

void GdbServer::read_client() {
  std::uint8_t buffer[4096];
  // Needs a client, and callers poll first because this read can block. A result of 0 is the
  // peer's orderly close and is handled like a failed connection.
  const ssize_t n = ::recv(client_->fd(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    drop_client("the debugger closed the connection");
    return;
  }
  std::vector<RspEvent> events;
  client_->decoder().feed(std::span(buffer, static_cast<std::size_t>(n)), events);
  for (RspEvent& e : events) {
    switch (e.kind) {
      case RspEvent::Kind::Packet:
        // The acknowledgement goes out before the session handles the packet, so it precedes the
        // reply.
        if (!session_.no_ack()) client_->raw("+");
        session_.on_packet(e.data);
        break;
      case RspEvent::Kind::BadChecksum:
        if (!session_.no_ack()) client_->raw("-");
        break;
      case RspEvent::Kind::TooLong:
        // The packet is acknowledged although it is refused: a "-" would make the debugger send
        // the same oversized packet again.
        if (!session_.no_ack()) client_->raw("+");
        client_->send("E01");
        break;
      case RspEvent::Kind::Nack:
        if (!session_.no_ack()) client_->resend();
        break;
      case RspEvent::Kind::Ack:
        break;
      case RspEvent::Kind::Interrupt:
        session_.on_interrupt();
        break;
    }
    // Once the session has ended, the remaining events of this read are discarded. The client is
    // dropped only after the loop, which still uses client_.
    if (session_.end() != Session::End::None) break;
  }
  if (session_.end() == Session::End::Detached) {
    drop_client("the debugger detached");
  } else if (session_.end() == Session::End::Locked) {
    drop_client("closed the debugger's connection: " + session_.locked_reason());
  } else if (session_.end() == Session::End::Killed) {
    drop_client("the session was killed: waiting for the next debugger");
  } else if (client_->broken()) {
    drop_client("the connection to the debugger broke");
  }
}

void GdbServer::serve(bool once) {
  for (;;) {
    if (once && client_gone_) return;
    pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}, {-1, POLLIN, 0}};
    if (client_) fds[2].fd = client_->fd();
    const bool running = session_.mode() != Session::Mode::Halted;
    // A halted board has nothing to run, so the poll waits without limit for a descriptor.
    // Otherwise it waits no longer than the session's pacing asks.
    const int timeout = running ? static_cast<int>(session_.pacing_wait().count()) : -1;
    const int ready = ::poll(fds, 3, timeout);
    // An interrupted poll is no error: no descriptor is looked at, and the loop goes on with the
    // next slice.
    if (ready < 0 && errno != EINTR) throw std::runtime_error(system_error("poll"));
    if (ready > 0) {
      if (fds[1].revents & POLLIN) {
        signalfd_siginfo info{};
        (void)::read(signal_fd_, &info, sizeof info);
        log_ << "velmo-sim: GDB server stopped by signal " << info.ssi_signo << std::endl;
        return;
      }
      if (fds[0].revents & POLLIN) accept_client();
      if (client_ && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) read_client();
    }
    session_.run_slice(kRunSlice);
    // A reply sent during the slice can fail too, with no read_client call after it to notice.
    if (client_ && client_->broken()) drop_client("the connection to the debugger broke");
  }
}

}  // namespace velmo::sim::gdb
