// The remote protocol's framing on its own: packets split anywhere, acknowledgements and
// interrupts between them, bad checksums, over-long packets, binary escapes and hex.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdb/rsp-framing.h"

namespace velmo::sim::gdb {
namespace {

using Kind = RspEvent::Kind;

// One decoder takes all the pieces, so a packet cut between two of them decodes only if the
// decoder keeps its state from one feed to the next.
std::vector<RspEvent> decode(const std::vector<std::string>& pieces) {
  PacketDecoder decoder;
  std::vector<RspEvent> events;
  for (const std::string& p : pieces) decoder.feed(p, events);
  return events;
}

// The name becomes the test's suffix through the lambda at the end of the suite, so names must be
// unique and made of letters, digits or underscores.
struct FramingCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<RspEvent> events;
};

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, DecodesTheStream) { EXPECT_EQ(decode(GetParam().pieces), GetParam().events); }

// A checksum is the sum of the data bytes modulo 256, as two hex digits. For "m10,4" the bytes 6d,
// 31, 30, 2c and 34 add up to 0x12e, which leaves 2e.
INSTANTIATE_TEST_SUITE_P(
    Streams, Framing,
    testing::Values(
        FramingCase{"Whole", {"$g#67"}, {{Kind::Packet, "g"}}},
        FramingCase{
            "SplitEverywhere", {"$", "m1", "0,4", "#", "2", "e"}, {{Kind::Packet, "m10,4"}}},
        FramingCase{"UpperCaseChecksum", {"$qC#B4"}, {{Kind::Packet, "qC"}}},
        FramingCase{"AcksAndInterrupt",
                    {"+-\x03$?#3f+"},
                    {{Kind::Ack, ""},
                     {Kind::Nack, ""},
                     {Kind::Interrupt, ""},
                     {Kind::Packet, "?"},
                     {Kind::Ack, ""}}},
        FramingCase{"InterruptInsideAPacketIsData",
                    {std::string("$X0,1:\x03#") + "22"},
                    {{Kind::Packet, "X0,1:\x03"}}},
        FramingCase{"BadChecksum", {"$g#00$g#67"}, {{Kind::BadChecksum, ""}, {Kind::Packet, "g"}}},
        FramingCase{"ChecksumNotHex", {"$g#zz"}, {{Kind::BadChecksum, ""}}},
        FramingCase{"NoiseBetweenPackets", {"xyz\r\n$g#67"}, {{Kind::Packet, "g"}}},
        FramingCase{"EmptyPacket", {"$#00"}, {{Kind::Packet, ""}}}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// One byte over the limit is the smallest packet that must be refused.
TEST(FramingLimits, AnOverLongPacketIsReportedAndTheNextOneDecodes) {
  const std::string data(kMaxPacketData + 1, 'a');
  const std::string packet = frame_packet(data) + frame_packet("g");
  PacketDecoder decoder;
  std::vector<RspEvent> events;
  // In pieces, so that the limit holds across reads.
  for (std::size_t at = 0; at < packet.size(); at += 1000) {
    decoder.feed(std::string_view(packet).substr(at, 1000), events);
  }
  // Exactly two events: the rest of the long packet, its '#' and its checksum must not show up as
  // further errors.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::TooLong);
  EXPECT_TRUE(events[0].data.empty());
  EXPECT_EQ(events[1], (RspEvent{Kind::Packet, "g"}));
  // The largest packet allowed still comes through whole.
  events.clear();
  // The same decoder is used again, so this also shows that the earlier overflow left nothing
  // behind.
  decoder.feed(frame_packet(std::string(kMaxPacketData, 'b')), events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data.size(), kMaxPacketData);
}

TEST(FramingEncoding, FramesEscapesAndHexRoundTrip) {
  // 'O' is 0x4f and 'K' is 0x4b, which add up to 0x9a.
  EXPECT_EQ(frame_packet("OK"), "$OK#9a");
  EXPECT_EQ(frame_packet(""), "$#00");

  const std::string all = [] {
    std::string s;
    for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
    return s;
  }();
  const std::string escaped = escape_binary(all);
  // In a packet '#' ends the data, '$' starts a new one and '*' marks a run length. '}' is not in
  // the list because it introduces each escape.
  for (const char c : {'#', '$', '*'}) EXPECT_EQ(escaped.find(c), std::string::npos) << c;
  const auto back = unescape_binary(escaped);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), all);
  EXPECT_FALSE(unescape_binary("ab}"));  // ends inside an escape

  // Output is in lower case, while from_hex takes either case.
  EXPECT_EQ(to_hex(std::string_view("\x01\xAB")), "01ab");
  EXPECT_EQ(from_hex("01aB"), (std::vector<std::uint8_t>{0x01, 0xAB}));
  // An odd number of digits, letters beyond f and a trailing space are each refused, not skipped.
  for (const char* bad : {"0", "0g", "zz", "1 "}) EXPECT_FALSE(from_hex(bad)) << bad;

  EXPECT_EQ(parse_hex_u32("0"), 0u);
  EXPECT_EQ(parse_hex_u32("ffffffff"), 0xFFFFFFFFu);
  EXPECT_EQ(parse_hex_u32("000000001"), 1u);  // leading zeros are not digits of the value
  // 100000000 is 2^32, one more than 32 bits hold. Signs, spaces and trailing text are refused as
  // well.
  for (const char* bad : {"", "100000000", "-1", "1x", " 1"}) EXPECT_FALSE(parse_hex_u32(bad));

  // The least significant byte goes first, so 0x78 leads.
  EXPECT_EQ(le32_hex(0x12345678), "78563412");
  EXPECT_EQ(parse_le32_hex("78563412"), 0x12345678u);
  EXPECT_FALSE(parse_le32_hex("785634"));
}

}  // namespace
}  // namespace velmo::sim::gdb
