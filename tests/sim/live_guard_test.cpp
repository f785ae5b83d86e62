// What the live server lets in: the Host and Origin a request names (every spoofed form a DNS
// rebinding attack would use is refused), the token beyond the loopback, and the WebSocket frames
// a page may send, put together into messages as RFC 6455 says.

#include <gtest/gtest.h>

#include <vector>

#include "live/command.h"
#include "live/request-guard.h"
#include "live/ws-message.h"

namespace velmo::sim::live {
namespace {

struct HostCase {
  const char* host;
  bool allowed;
};

class LoopbackHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LoopbackHost, IsAnsweredOnlyWhenItIsExactlyALoopbackName) {
  const RequestGuard guard("127.0.0.1", 8080, {}, "");
  EXPECT_EQ(guard.host_allowed(GetParam().host), GetParam().allowed) << GetParam().host;
  EXPECT_EQ(guard.origin_allowed(std::string("http://") + GetParam().host), GetParam().allowed);
}

// The port may be left out, but one that is written must be exactly 8080 in plain digits, so a
// bare colon, a sign or a trailing letter is refused. A loopback address needs all four decimal
// parts: "127.1" is refused although some resolvers read it as 127.0.0.1. Names are compared
// without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Guard, LoopbackHost,
    ::testing::Values(HostCase{"127.0.0.1:8080", true}, HostCase{"127.0.0.1", true},
                      HostCase{"127.1.2.3:8080", true}, HostCase{"localhost:8080", true},
                      HostCase{"LocalHost:8080", true}, HostCase{"[::1]:8080", true},
                      HostCase{"[::1]", true},
                      // Names that begin like a loopback address and resolve anywhere.
                      HostCase{"127.0.0.1.evil.com", false}, HostCase{"127.evil.com:8080", false},
                      HostCase{"127.0.0.1.nip.io:8080", false},
                      HostCase{"[::1].evil.com:8080", false}, HostCase{"[::1]x", false},
                      HostCase{"localhost.evil.com:8080", false},
                      HostCase{"evil.example:80", false},
                      // Not a loopback address as written, or not this server's port.
                      HostCase{"127.1:8080", false}, HostCase{"0x7f.0.0.1:8080", false},
                      HostCase{"127.0.0.1:8081", false}, HostCase{"127.0.0.1:", false},
                      HostCase{"127.0.0.1:80a", false}, HostCase{"127.0.0.1:-8080", false},
                      HostCase{"127.0.0.1:+8080", false}, HostCase{"127.0.0.1:8080:1", false},
                      HostCase{"[::1", false}, HostCase{"", false}));

TEST(Guard, AnOriginIsThisServersOwnPageOverHttpOnly) {
  const RequestGuard guard("127.0.0.1", 8080, {}, "");
  // Each string breaks one part of scheme, host and port: "null" is what a browser sends for a
  // page without an origin of its own, and the last one differs from the right origin only by its
  // slash, which an Origin header does not have.
  for (const char* origin : {"null", "https://127.0.0.1:8080", "127.0.0.1:8080", "http://",
                             "file://", "http://127.0.0.1:8080/"}) {
    EXPECT_FALSE(guard.origin_allowed(origin)) << origin;
  }
}

TEST(Guard, BeyondTheLoopbackOnlyTheGivenNamesWithTheTokenAreAnswered) {
  const RequestGuard guard("0.0.0.0", 8080, {"bench.lan"}, "0123456789abcdef0123456789abcdef");
  EXPECT_FALSE(guard.loopback());
  EXPECT_TRUE(guard.host_allowed("bench.lan:8080"));
  EXPECT_TRUE(guard.host_allowed("BENCH.LAN:8080"));
  EXPECT_TRUE(guard.host_allowed("127.0.0.1:8080"));
  EXPECT_FALSE(guard.host_allowed("bench.lan.evil.com:8080"));
  // The wildcard is where the server listens, not a name for it, so it is refused as a Host unless
  // it is listed. A guard bound to one particular address, as `bound` below, does answer to that
  // address.
  EXPECT_FALSE(guard.host_allowed("0.0.0.0:8080"));
  EXPECT_FALSE(guard.host_allowed("other.lan:8080"));

  const std::string token = "0123456789abcdef0123456789abcdef";
  // The first argument is the request's query, the second its Cookie header; the token in either
  // one is enough, wherever it stands among the other fields.
  EXPECT_TRUE(guard.token_carried("velmo_token=" + token, ""));
  EXPECT_TRUE(guard.token_carried("boot=1&velmo_token=" + token, ""));
  EXPECT_TRUE(guard.token_carried("", "theme=dark; velmo_token=" + token));
  EXPECT_FALSE(guard.token_carried("", ""));
  // An empty value must not pass as a token, nor one with 31 of the 32 digits. The field's name
  // has to match from its first letter: a plain search for "velmo_token=" would accept
  // "xvelmo_token=" too.
  EXPECT_FALSE(guard.token_carried("velmo_token=", "velmo_token="));
  EXPECT_FALSE(guard.token_carried("velmo_token=" + token.substr(1), ""));
  EXPECT_FALSE(guard.token_carried("xvelmo_token=" + token, ""));
  EXPECT_NE(guard.token_cookie().find("velmo_token=" + token), std::string::npos);

  const RequestGuard bound("192.168.7.2", 8080, {}, token);
  EXPECT_TRUE(bound.host_allowed("192.168.7.2:8080"));
  EXPECT_FALSE(bound.host_allowed("192.168.7.2.nip.io:8080"));
}

TEST(Guard, OnTheLoopbackNoTokenIsAskedAndNoCookieSet) {
  const RequestGuard guard("127.0.0.1", 8080, {"bench.lan"}, "");
  EXPECT_TRUE(guard.token_carried("", ""));
  EXPECT_TRUE(guard.token_cookie().empty());
  EXPECT_FALSE(guard.host_allowed("bench.lan:8080")) << "names are for a server beyond it";
}

TEST(Guard, TokensAreFreshHexDigits) {
  const std::string a = make_token();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 32 hex digits hold 128 bits, so two random tokens do not meet by chance and equal ones mean
  // the generator repeats itself.
  EXPECT_NE(a, make_token());
}

// ---- Commands ----

// A key given twice is refused for that, not read as whichever copy the parser keeps (the
// second would make this eeprom command a reset).
TEST(Commands, AKeyGivenTwiceIsRefused) {
  // In the second message 0 and 9 are both addresses the EEPROM has, so nothing but the repeat can
  // be the ground for refusing it.
  for (const char* message : {R"({"type":"eeprom","type":"reset"})",
                              R"({"type":"eeprom","address":0,"address":9,"bytes":[1]})",
                              R"({"type":"fault","fault":"none","fault":"absent"})"}) {
    const ParsedCommand parsed = parse_command(message);
    EXPECT_FALSE(parsed.command.has_value()) << message;
    EXPECT_EQ(parsed.error, "a key given twice") << message;
  }
  // The same key in two objects is no repeat: refused here for what the bytes are.
  EXPECT_EQ(parse_command(R"({"type":"eeprom","address":0,"bytes":[{"a":1},{"a":1}]})").error,
            "eeprom: each byte must be a whole number from 0 to 255");
}

// ---- WebSocket frames ----

constexpr int kFin = 0x80;
using Action = FrameVerdict::Action;

// `bits` is the frame's first byte: 0x80 marks the last fragment, 0x40 is a reserved bit and the
// low four bits are the opcode. The payload is given already unmasked.
struct Frame {
  int bits;
  std::string payload;
  Action expected;
};

// An empty `delivered` or `reason` means that the case does not check it, not that it must come
// out empty.
struct FrameCase {
  const char* name;
  std::vector<Frame> frames;
  std::string delivered;  // the text of the last Deliver
  std::string reason;     // part of the last Close's reason
};

class Frames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frames, AreJudgedAsTheProtocolSays) {
  // One assembler takes all of a case's frames, since the verdict on a fragment depends on those
  // before it; that is also why a wrong verdict ends the case at once.
  MessageAssembler message(kMaxMessageBytes);
  FrameVerdict last;
  for (std::size_t i = 0; i < GetParam().frames.size(); ++i) {
    const Frame& f = GetParam().frames[i];
    last = message.take(f.bits, f.payload);
    ASSERT_EQ(last.action, f.expected) << "frame " << i << ": " << last.reason;
  }
  if (!GetParam().delivered.empty()) {
    EXPECT_EQ(message.text(), GetParam().delivered);
  }
  if (!GetParam().reason.empty()) {
    EXPECT_NE(last.reason.find(GetParam().reason), std::string::npos) << last.reason;
  }
}

const std::string kReset = R"({"type":"reset"})";

// Opcode 1 is text, 0 a continuation, 2 binary, 8 close and 9 ping; 3 and 0xB are reserved. A ping
// may come between fragments and must leave the half-built text alone. After one Deliver the next
// message starts empty, or TwoMessagesInTurn would end with "{}" in front of the reset. A control
// frame carries at most 125 bytes, hence the pings of 125 and 200. The limit counts the joined
// message: 4095 spaces wait, and two more bytes make 4097, one too many.
INSTANTIATE_TEST_SUITE_P(
    Live, Frames,
    ::testing::Values(
        FrameCase{"WholeText", {{kFin | 0x1, kReset, Action::Deliver}}, kReset, ""},
        // A first fragment holding a whole command is not a message yet.
        FrameCase{"FirstFragmentWaits", {{0x1, kReset, Action::Wait}}, "", ""},
        FrameCase{"FragmentsAreJoined",
                  {{0x1, R"({"type":)", Action::Wait},
                   {0x0, R"("re)", Action::Wait},
                   {kFin | 0x0, R"(set"})", Action::Deliver}},
                  kReset,
                  ""},
        FrameCase{"APingBetweenFragments",
                  {{0x1, R"({"type":)", Action::Wait},
                   {kFin | 0x9, "hi", Action::Wait},
                   {kFin | 0x0, R"("reset"})", Action::Deliver}},
                  kReset,
                  ""},
        FrameCase{"TwoMessagesInTurn",
                  {{kFin | 0x1, "{}", Action::Deliver}, {kFin | 0x1, kReset, Action::Deliver}},
                  kReset,
                  ""},
        FrameCase{"RsvBits", {{kFin | 0x40 | 0x1, kReset, Action::Close}}, "", "RSV"},
        FrameCase{"LongPing", {{kFin | 0x9, std::string(200, 'p'), Action::Close}}, "", "200"},
        FrameCase{"PingOf125", {{kFin | 0x9, std::string(125, 'p'), Action::Wait}}, "", ""},
        FrameCase{"FragmentedPing", {{0x9, "p", Action::Close}}, "", "control"},
        FrameCase{"CloseEnds", {{kFin | 0x8, "", Action::End}}, "", ""},
        FrameCase{"LoneContinuation", {{kFin | 0x0, kReset, Action::Close}}, "", "continuation"},
        FrameCase{"TextInsideAMessage",
                  {{0x1, "{", Action::Wait}, {kFin | 0x1, kReset, Action::Close}},
                  "",
                  "inside"},
        FrameCase{"Binary", {{kFin | 0x2, kReset, Action::Close}}, "", "not text"},
        FrameCase{"ReservedOpcode", {{kFin | 0x3, kReset, Action::Close}}, "", "reserved"},
        FrameCase{"ReservedControl", {{kFin | 0xB, "", Action::Close}}, "", "reserved"},
        FrameCase{"FragmentsOverTheLimit",
                  {{0x1, std::string(kMaxMessageBytes - 1, ' '), Action::Wait},
                   {kFin | 0x0, "ab", Action::Close}},
                  "",
                  std::to_string(kMaxMessageBytes + 1) + " bytes in one message"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// ---- The frame gate in front of the library ----

// A frame header as a page sends it: `bits`, the length in its shortest form, masked or not.
std::string frame_header(int bits, std::uint64_t length, bool masked = true) {
  std::string h(1, static_cast<char>(bits));
  const char mask = masked ? static_cast<char>(0x80) : 0;
  // A length up to 125 sits in the second byte itself; 126 and 127 there announce a length of two
  // or eight bytes, highest byte first. A masked frame of 200 bytes thus goes on with FE 00 C8.
  if (length < 126) {
    h += static_cast<char>(mask | static_cast<char>(length));
  } else if (length < 65536) {
    h += static_cast<char>(mask | 126);
    h += static_cast<char>(length >> 8);
    h += static_cast<char>(length & 0xFF);
  } else {
    h += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xFF);
  }
  // The masking key. The cases append their payloads as plain text, without applying it, because
  // the gate's verdict rests on the header alone.
  if (masked) h += std::string("\x01\x02\x03\x04", 4);
  return h;
}

// A stream of one or more frames and a part of the reason for which the gate refuses it.
struct GateCase {
  const char* name;
  std::string bytes;
  std::string reason;  // empty: the bytes pass
};

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, JudgesEachFrameBeforeItsPayload) {
  // Whole, and byte by byte: the verdict does not depend on how the bytes arrive.
  FrameGate whole(kMaxMessageBytes);
  // An empty reason is found in any string, so this line proves nothing for a stream that should
  // pass; the next one does.
  EXPECT_NE(whole.feed(GetParam().bytes).find(GetParam().reason), std::string::npos);
  // The same gate gets the bytes a second time. A good stream ends on a frame's boundary, so its
  // repeat must pass as well, and a refused one must still be refused.
  EXPECT_EQ(whole.feed(GetParam().bytes).empty(), GetParam().reason.empty());
  FrameGate bytewise(kMaxMessageBytes);
  std::string verdict;
  // Only the verdict after the last byte is kept. In "Unmasked" the header is already refused when
  // "hello" follows, so the gate must go on giving its reason for the bytes after it.
  for (char c : GetParam().bytes) verdict = bytewise.feed(std::string_view(&c, 1));
  EXPECT_EQ(verdict.empty(), GetParam().reason.empty()) << verdict;
  EXPECT_NE(verdict.find(GetParam().reason), std::string::npos) << verdict;
}

// The gate limits each frame, not the message: in FragmentsAndAPing the fragments of 3 and 4096
// bytes add up to 4099 and still pass, as the sum is the assembler's to judge. A length of 2^63
// would turn negative in a signed 64-bit number and slip under the limit, so the reason must show
// it in full.
INSTANTIATE_TEST_SUITE_P(
    Live, Gate,
    ::testing::Values(
        GateCase{"TextAndClose",
                 frame_header(0x81, 16) + std::string(16, 'x') + frame_header(0x88, 0), ""},
        GateCase{"FragmentsAndAPing",
                 frame_header(0x01, 3) + "abc" + frame_header(0x89, 125) + std::string(125, 'p') +
                     frame_header(0x80, 4096) + std::string(4096, 'y'),
                 ""},
        // The header alone is enough: no byte of the gigabyte needs to come.
        GateCase{"AGigabyteAnnounced", frame_header(0x81, std::uint64_t{1} << 30),
                 "a frame of 1073741824 bytes"},
        GateCase{"OneOverTheLimit", frame_header(0x81, kMaxMessageBytes + 1), "4097 bytes"},
        GateCase{"LengthWithItsTopBitSet", frame_header(0x81, std::uint64_t{1} << 63),
                 "9223372036854775808 bytes"},
        GateCase{"Unmasked", frame_header(0x81, 5, false) + "hello", "an unmasked frame"},
        GateCase{"UnmaskedAfterAGoodOne",
                 frame_header(0x81, 2) + "{}" + frame_header(0x81, 2, false) + "{}",
                 "an unmasked frame"},
        GateCase{"LongPing", frame_header(0x89, 200), "a control frame of 200 bytes"},
        GateCase{"FragmentedClose", frame_header(0x08, 0), "control frame in fragments"},
        GateCase{"RsvBits", frame_header(0xC1, 1) + "x", "RSV"},
        GateCase{"ReservedOpcode", frame_header(0x83, 0), "reserved opcode"}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::sim::live
