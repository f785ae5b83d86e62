#pragma once
// One page's WebSocket messages put together from the frames the library hands over, each frame
// judged as RFC 6455 says: no RSV bit without an extension that defines it (§5.2), control
// frames of at most 125 bytes and never fragmented (§5.5), a message's fragments as one text
// frame with FIN clear, continuations, and a last one with FIN set (§5.4), and no opcode that is
// reserved. The whole message is held to a limit as it grows, so that it is refused at the
// fragment that crosses it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::sim::live {

struct FrameVerdict {
  enum class Action : std::uint8_t {
    Deliver,  // a whole text message is in text()
    Wait,     // a fragment or a ping: nothing to do yet
    End,      // the page closes the connection
    Close,    // the frame breaks the protocol or the limit: close, for `reason`
  };
  Action action = Action::Wait;
  std::string reason;
};

class MessageAssembler {
 public:
  explicit MessageAssembler(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // `bits`: the frame's first byte (FIN, RSV1-3, opcode); `payload`: its unmasked data.
  FrameVerdict take(int bits, std::string_view payload);
  // The message last delivered.
  std::string_view text() const { return text_; }

 private:
  FrameVerdict close(std::string reason);

  std::size_t max_bytes_;
  std::string text_;
  bool in_message_ = false;
  bool delivered_ = false;
};

// The bytes a page sends on a WebSocket, judged frame by frame as they pass and before any of a
// frame's payload is let through: each frame masked (a client must mask, §5.1), no RSV bit, a
// known opcode, a control frame whole and of at most 125 bytes, and no frame announcing more than
// `max_payload` bytes (§5.2), so that a page cannot make the server hold a frame it would refuse.
class FrameGate {
 public:
  explicit FrameGate(std::uint64_t max_payload) : max_payload_(max_payload) {}
  // The next bytes from the page; empty when they may pass, else why the page is closed (and
  // every later call says the same).
  const std::string& feed(std::string_view bytes);

 private:
  std::string judge_header();

  std::uint64_t max_payload_;
  std::string header_;         // the frame header being read (2 to 14 bytes)
  std::uint64_t payload_ = 0;  // bytes of the current frame's payload still to pass
  std::string refused_;
};

}  // namespace velmo::sim::live
