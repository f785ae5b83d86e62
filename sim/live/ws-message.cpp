#include "live/ws-message.h"

namespace velmo::sim::live {
namespace {

// RFC 6455 §5.2, §11.8.
constexpr int kFin = 0x80;
constexpr int kRsv = 0x70;
constexpr int kContinuation = 0x0;
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;
constexpr std::size_t kMaxControlBytes = 125;  // §5.5

}  // namespace

FrameVerdict MessageAssembler::close(std::string reason) {
  text_.clear();
  in_message_ = false;
  return {FrameVerdict::Action::Close, std::move(reason)};
}

FrameVerdict MessageAssembler::take(int bits, std::string_view payload) {
  if (delivered_) {
    text_.clear();
    delivered_ = false;
  }
  const int opcode = bits & 0x0F;
  const bool fin = (bits & kFin) != 0;
  if ((bits & kRsv) != 0) return close("a frame with RSV bits set");
  if (opcode >= kClose) {
    if (!fin) return close("a control frame in fragments");
    if (payload.size() > kMaxControlBytes) {
      return close("a control frame of " + std::to_string(payload.size()) + " bytes");
    }
    if (opcode == kClose) return {FrameVerdict::Action::End, {}};
    if (opcode == kPing || opcode == kPong) return {};
    return close("a frame with a reserved opcode");
  }
  if (opcode == kBinary) return close("a message that is not text");
  if (opcode == kText) {
    if (in_message_) return close("a new message inside a fragmented one");
    text_.clear();
  } else if (opcode == kContinuation) {
    if (!in_message_) return close("a continuation with no message begun");
  } else {
    return close("a frame with a reserved opcode");
  }
  if (payload.size() > max_bytes_ - text_.size()) {
    const std::size_t total = text_.size() + payload.size();
    return close(std::to_string(total) + " bytes in one message");
  }
  text_.append(payload);
  in_message_ = !fin;
  if (!fin) return {};
  delivered_ = true;
  return {FrameVerdict::Action::Deliver, {}};
}

}  // namespace velmo::sim::live
