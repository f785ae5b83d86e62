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

}  // namespace velmo::sim::live
