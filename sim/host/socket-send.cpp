/*
 * Sends a whole buffer over a socket, looping because one send may take only part of it.
 */
#include "host/socket-send.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace velmo::sim {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // Interrupted before anything was sent: retry.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace velmo::sim
