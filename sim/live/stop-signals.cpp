/*
 * Blocks SIGINT and SIGTERM and receives them through a signalfd, while the mask saved by the
 * constructor waits for the destructor to put it back.
 */
#include "live/stop-signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velmo::sim::live {

// The header holds the mask as a plain array, so the memcpy calls below need it to fit.
static_assert(sizeof(sigset_t) <= sizeof(unsigned long[16]));

StopSignals::StopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigset_t old;
  if (pthread_sigmask(SIG_BLOCK, &stop, &old) != 0) {
    throw std::runtime_error("cannot block SIGINT and SIGTERM");
  }
  std::memcpy(old_mask_, &old, sizeof old);
  fd_ = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) throw std::runtime_error("cannot make a signalfd");
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) ::close(fd_);
  sigset_t old;
  std::memcpy(&old, old_mask_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

bool StopSignals::wait(int timeout_ms) const {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  // A read consumes one signal, so the next call returns true only for another one.
  signalfd_siginfo info;
  return ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace velmo::sim::live
