/*
 * Opens a pseudo-terminal and moves bytes through its master end, while the client opens the other
 * end by path. Reading tells a client that has not come yet from one that has left through
 * client_seen_, which a quiet wait or arriving data sets. There are two ways to write: one goes on
 * until everything is taken, the other stops as soon as the terminal has no room.
 */
#include "host/pseudo-terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmo::sim::isp {
namespace {

std::runtime_error failure(const char* what) {
  return std::runtime_error(std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

// Before a client opens the terminal the master reports a hang-up at once; how often to look.
constexpr auto kNoClientPause = std::chrono::milliseconds(20);

}  // namespace

PseudoTerminal::PseudoTerminal() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) throw failure("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    // The error is built before close, which may change errno. The destructor does not run when a
    // constructor throws, so the descriptor is closed here.
    const auto error = failure("grantpt/unlockpt");
    ::close(master_);
    throw error;
  }
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) {
    const auto error = failure("ptsname_r");
    ::close(master_);
    throw error;
  }
  path_ = name;
  termios mode{};
  if (::tcgetattr(master_, &mode) == 0) {
    ::cfmakeraw(&mode);
    (void)::tcsetattr(master_, TCSANOW, &mode);
  }
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) ::close(master_);
}

std::optional<std::string> PseudoTerminal::read(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    // A signal counts as a wait in which nothing came; the caller simply asks again.
    if (errno == EINTR) return std::string();
    throw failure("poll");
  }
  if (ready == 0) {
    client_seen_ = true;  // no hang-up while waiting: a client has the terminal open
    return std::string();
  }
  // Data is looked at before the hang-up, so what a client sent just before closing is still
  // delivered.
  if (p.revents & POLLIN) {
    client_seen_ = true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) return std::string(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EIO && errno != EAGAIN && errno != EINTR) throw failure("read");
  }
  if (p.revents & (POLLHUP | POLLERR)) {
    if (client_seen_) return std::nullopt;
    // With no client yet, poll returns at once; this pause keeps a caller's loop from spinning,
    // and never exceeds its timeout.
    std::this_thread::sleep_for(std::min(timeout, std::chrono::milliseconds(kNoClientPause)));
  }
  return std::string();
}

bool PseudoTerminal::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full terminal is waited on for up to 100 ms at a time, then the same bytes are tried
      // again.
      if (errno == EAGAIN) {
        pollfd p{master_, POLLOUT, 0};
        (void)::poll(&p, 1, 100);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t PseudoTerminal::write_some(std::string_view bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    pollfd p{master_, POLLOUT, 0};
    // A zero timeout only asks whether there is room now.
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) break;
    // Non-blocking for this write only: a terminal with room for less than all of it takes
    // what fits instead of holding the board up.
    const int flags = ::fcntl(master_, F_GETFL);
    (void)::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    const ssize_t n = ::write(master_, bytes.data() + taken, bytes.size() - taken);
    (void)::fcntl(master_, F_SETFL, flags);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    taken += static_cast<std::size_t>(n);
  }
  return taken;
}

}  // namespace velmo::sim::isp
