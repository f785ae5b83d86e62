// The live server's WebSocket message handler on random frames from a page: the frames are put
// together into messages and each whole message is checked as a command. A model of RFC 6455's
// rules (§5.2 RSV bits, §5.4 fragments, §5.5 control frames), written as a table of states, must
// give the same verdict for every frame and the same text for every message; no message over the
// limit is ever delivered; a command is either taken with no error or refused with one; and the
// frame gate in front of the library judges the raw bytes alike however they are cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz-check.h"
#include "live/command.h"
#include "live/ws-message.h"

namespace {

using velmo::sim::live::FrameVerdict;
using Action = FrameVerdict::Action;

// The model: what a frame does, given whether a fragmented message is open.
class Model {
 public:
  Action take(int bits, std::string_view payload) {
    const int opcode = bits & 0xF;
    const bool fin = (bits & 0x80) != 0;
    if (delivered_) {
      text_.clear();
      delivered_ = false;
    }
    const bool control = opcode >= 8;
    const bool bad_rsv = (bits & 0x70) != 0;
    const bool bad_control =
        control && (!fin || payload.size() > 125 || (opcode != 8 && opcode != 9 && opcode != 10));
    const bool bad_data = !control && (opcode == 2 || opcode > 2 || (opcode == 1 && open_) ||
                                       (opcode == 0 && !open_));
    if (bad_rsv || bad_control || bad_data) return fail();
    if (opcode == 8) return Action::End;
    if (control) return Action::Wait;
    if (opcode == 1) text_.clear();
    if (text_.size() + payload.size() > velmo::sim::live::kMaxMessageBytes) return fail();
    text_ += payload;
    open_ = !fin;
    if (open_) return Action::Wait;
    delivered_ = true;
    return Action::Deliver;
  }
  const std::string& text() const { return text_; }

 private:
  Action fail() {
    text_.clear();
    open_ = false;
    return Action::Close;
  }
  std::string text_;
  bool open_ = false;
  bool delivered_ = false;
};

void check_command(std::string_view message) {
  const auto parsed = velmo::sim::live::parse_command(message);
  VELMO_FUZZ_CHECK(parsed.command.has_value() == parsed.error.empty());
  if (message.size() > velmo::sim::live::kMaxMessageBytes) {
    VELMO_FUZZ_CHECK(!parsed.command.has_value());
  }
}

}  // namespace

// Frames as [first byte][length byte][payload]; a length byte of 255 stands for a payload as long
// as the limit, so that the fuzzer reaches it without megabytes of input.
// The raw bytes through the gate, whole and cut in two: the same verdict, and a refusal that
// stays.
void check_gate(std::string_view bytes) {
  velmo::sim::live::FrameGate whole(velmo::sim::live::kMaxMessageBytes);
  const std::string verdict = whole.feed(bytes);
  VELMO_FUZZ_CHECK(whole.feed("more") == verdict || verdict.empty());
  const std::size_t cut = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % bytes.size();
  velmo::sim::live::FrameGate pieces(velmo::sim::live::kMaxMessageBytes);
  std::string second = pieces.feed(bytes.substr(0, cut));
  if (second.empty()) second = pieces.feed(bytes.substr(cut));
  VELMO_FUZZ_CHECK(second == verdict);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_command(input);
  check_gate(input);
  velmo::sim::live::MessageAssembler assembler(velmo::sim::live::kMaxMessageBytes);
  Model model;
  std::size_t at = 0;
  while (at + 2 <= size) {
    const int bits = data[at];
    const std::size_t wanted =
        data[at + 1] == 255 ? velmo::sim::live::kMaxMessageBytes : data[at + 1];
    at += 2;
    const std::size_t length = std::min(wanted, size - at);
    std::string payload(input.substr(at, length));
    if (wanted > length) payload.resize(wanted, ' ');
    at += length;
    const FrameVerdict verdict = assembler.take(bits, payload);
    const Action expected = model.take(bits, payload);
    VELMO_FUZZ_CHECK(verdict.action == expected);
    VELMO_FUZZ_CHECK((verdict.action == Action::Close) == !verdict.reason.empty());
    if (verdict.action == Action::Deliver) {
      VELMO_FUZZ_CHECK(assembler.text() == model.text());
      VELMO_FUZZ_CHECK(assembler.text().size() <= velmo::sim::live::kMaxMessageBytes);
      check_command(assembler.text());
    }
  }
  return 0;
}
