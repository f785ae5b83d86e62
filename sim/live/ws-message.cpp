/*
 * Judges a page's WebSocket traffic in two independent stages that share only the constants below.
 * FrameGate works on the raw byte stream: it collects a frame's header, judges it, then counts the
 * payload past without storing it. MessageAssembler works on whole unmasked frames and joins
 * fragments into one text message. A refusal by the gate is permanent, while the assembler drops
 * its partial message and leaves closing to its caller.
 */
#include "live/ws-message.h"

#include <algorithm>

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

// Fragments gather in text_ until one has FIN set. Bits 0x01 with "ab" wait, a ping (0x89) waits,
// and 0x80 with "cd" delivers "abcd".
FrameVerdict MessageAssembler::take(int bits, std::string_view payload) {
  // The delivered message is kept until the next frame of any kind, even a ping, so a view from
  // text() must be used or copied before the next call.
  if (delivered_) {
    text_.clear();
    delivered_ = false;
  }
  const int opcode = bits & 0x0F;
  const bool fin = (bits & kFin) != 0;
  if ((bits & kRsv) != 0) return close("a frame with RSV bits set");
  // Control frames may come between the fragments of a message, so this branch returns without
  // touching the partial text unless the frame is refused.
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
  // text_ never exceeds max_bytes_, so the subtraction cannot wrap. With a limit of 10 and 6 bytes
  // held, 4 more fit and 5 are refused as "11 bytes in one message".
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

// The header's length: 2 bytes, 2 more for a 16-bit length, 8 more for a 64-bit one, and the
// 4-byte mask key (§5.2).
std::size_t header_size(const std::string& header) {
  // The second byte tells the length form and the mask, so until it is there only the first two
  // bytes can be asked for.
  if (header.size() < 2) return 2;
  const int length = static_cast<unsigned char>(header[1]) & 0x7F;
  const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
  const std::size_t mask = (static_cast<unsigned char>(header[1]) & 0x80) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

std::string FrameGate::judge_header() {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(header_[i]); };
  const int bits = byte(0);
  const int opcode = bits & 0x0F;
  if ((byte(1) & 0x80) == 0) return "an unmasked frame";
  if ((bits & kRsv) != 0) return "a frame with RSV bits set";
  const bool control = opcode >= kClose;
  // Refuses opcodes 3 to 7 and 11 to 15.
  if ((opcode > kBinary && !control) || opcode > kPong) return "a frame with a reserved opcode";
  std::uint64_t length = byte(1) & 0x7F;
  if (length == 126) length = std::uint64_t{byte(2)} << 8 | byte(3);
  if (length == 127) {
    length = 0;
    for (std::size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
  }
  if (control && (bits & kFin) == 0) return "a control frame in fragments";
  if (control && length > kMaxControlBytes) {
    return "a control frame of " + std::to_string(length) + " bytes";
  }
  if (length > max_payload_) {
    return "a frame of " + std::to_string(length) + " bytes, over the " +
           std::to_string(max_payload_) + " bytes in one message a page may send";
  }
  payload_ = length;
  return {};
}

// Input may be cut anywhere: a call can end inside a header or carry several frames. One bad
// header refuses the whole call, including the frames before it.
const std::string& FrameGate::feed(std::string_view bytes) {
  while (refused_.empty() && !bytes.empty()) {
    if (payload_ > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(payload_, bytes.size()));
      payload_ -= n;
      bytes.remove_prefix(n);
      continue;
    }
    const std::size_t wanted = header_size(header_);
    const std::size_t n = std::min(wanted - header_.size(), bytes.size());
    header_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    // The size is worked out again because the bytes just added can raise it: a masked frame of 5
    // bytes asks for 2, then for 6, and is judged only once all 6 are there.
    if (header_.size() == header_size(header_)) {
      refused_ = judge_header();
      header_.clear();
    }
  }
  return refused_;
}

}  // namespace velmo::sim::live
