#pragma once
// Sending on a connected socket, as every server of velmo-sim does it.

#include <string_view>

namespace velmo::sim {

// Writes all of `bytes` to the socket `fd`, going on after a signal interrupts the send; false
// when the peer is gone or has not taken them within the socket's send deadline (SO_SNDTIMEO:
// the send fails with EAGAIN). Never raises SIGPIPE.
bool send_all(int fd, std::string_view bytes);

}  // namespace velmo::sim
