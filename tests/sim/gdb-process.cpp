/*
 * Runs programs as child processes with their output in a log file, and speaks GDB's remote
 * protocol to a server over loopback TCP. A test starts the server, lets port() find the listening
 * line in the log, then connects a client to that port. ask() and monitor() send a framed command
 * and take replies from next_packet(), which keeps surplus bytes in pending_ for the next call;
 * receive() reads the socket directly and does not look there.
 */
#include "gdb-process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gdb/rsp-framing.h"

namespace velmo::sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// The child keeps descriptors 1 and 2 across the exec, while O_CLOEXEC drops the original. argv[0]
// must be a path, as execv does not search PATH; a failed exec shows as status 127.
int spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + output.string());
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fd);
  return pid;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls with WNOHANG so that the timeout holds. Death by a signal becomes 128 plus its number, so
// SIGTERM (15) gives 143. Once a status is returned the pid is reaped and must not be signalled
// again.
int wait_for(int pid, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& args, std::filesystem::path log)
    : log_(std::move(log)) {
  std::vector<std::string> argv{VELMO_SIM_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = spawn(argv, log_);
}

ServerProcess::~ServerProcess() {
  // pid_ is -1 once the child was reaped, and kill(-1) would signal every process this one may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (wait_for(pid_, std::chrono::seconds(10)) < 0) {
    ::kill(pid_, SIGKILL);
    (void)wait_for(pid_, std::chrono::seconds(10));
  }
}

std::uint16_t ServerProcess::port() {
  const std::regex listening("listening on [0-9.]+:([0-9]+)");
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < end) {
    std::smatch m;
    const std::string text = output();
    if (std::regex_search(text, m, listening)) {
      return static_cast<std::uint16_t>(std::stoi(m[1].str()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

int ServerProcess::wait_exit(std::chrono::milliseconds timeout) {
  const int status = wait_for(pid_, timeout);
  // After a timeout pid_ is kept, so the destructor still ends the process.
  if (status >= 0) pid_ = -1;
  return status;
}

int ServerProcess::terminate() {
  ::kill(pid_, SIGTERM);
  return wait_exit(std::chrono::seconds(10));
}

std::string ServerProcess::output() const { return read_file(log_); }

RspClient::RspClient(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // The destructor does not run when a constructor throws, so the socket is closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  const int on = 1;
  (void)setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RspClient::~RspClient() { close(); }

void RspClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RspClient::send_raw(const std::string& bytes) {
  (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

std::string RspClient::receive(std::chrono::milliseconds timeout, bool* closed) {
  std::string out;
  if (closed) *closed = false;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // At least 1 ms, because a negative timeout would make poll wait without end.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
    if (!closed) break;  // the caller wants what is there
  }
  return out;
}

std::string RspClient::next_packet(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  for (;;) {
    const std::size_t start = pending_.find('$');
    if (start != std::string::npos) {
      const std::size_t hash = pending_.find('#', start);
      // Both checksum digits must have come before the packet is taken; their value is not
      // compared. For "+$OK#9a", `start` is 1 and `hash` is 4, 4 + 2 < 7 holds, the data is "OK"
      // and 7 bytes are erased.
      if (hash != std::string::npos && hash + 2 < pending_.size()) {
        std::string data = pending_.substr(start + 1, hash - start - 1);
        pending_.erase(0, hash + 3);
        return data;
      }
    }
    if (Clock::now() >= end) return "<timeout>";
    bool closed = false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) closed = true;
    if (closed) return "<closed>";
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string RspClient::ask(const std::string& data) {
  send_raw(gdb::frame_packet(data));
  std::string reply = next_packet();
  // '<' marks next_packet()'s own results, which get no ack. An empty reply does get one, since
  // reply[0] is then the terminating null.
  if (reply[0] != '<') send_raw("+");
  return reply;
}

std::string RspClient::monitor(const std::string& command) {
  send_raw(gdb::frame_packet("qRcmd," + gdb::to_hex(command)));
  std::string text;
  for (;;) {
    const std::string reply = next_packet();
    if (reply[0] != '<') send_raw("+");
    // "OK" begins with 'O' as console output does, so it is tested by name. A timeout also ends
    // the loop, with the text so far. "O6869" adds "hi".
    if (reply.size() < 2 || reply[0] != 'O' || reply == "OK") return text;
    const auto bytes = gdb::from_hex(std::string_view(reply).substr(1));
    if (bytes) text.append(bytes->begin(), bytes->end());
  }
}

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log,
                std::string& output, std::chrono::seconds timeout) {
  const int pid = spawn(argv, log);
  int status = wait_for(pid, timeout);
  // `status` stays -1 after the kill, so a caller can tell a timeout from an exit.
  if (status < 0) {
    ::kill(pid, SIGKILL);
    (void)wait_for(pid, std::chrono::seconds(10));
  }
  output = read_file(log);
  return status;
}

}  // namespace velmo::sim::test
