// The GDB server's packet decoder on random bytes from a client, fed in random pieces: whatever
// arrives, a packet's data stays within the limit, the same bytes give the same events however
// they are cut, a decoded packet framed again decodes to itself, and the hex and binary readers
// either refuse a packet's arguments or give back what writes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz-check.h"
#include "gdb/rsp-framing.h"

namespace {

using velmo::sim::gdb::PacketDecoder;
using velmo::sim::gdb::RspEvent;

void check_readers(const std::string& data) {
  namespace g = velmo::sim::gdb;
  if (const auto bytes = g::from_hex(data)) {
    VELMO_FUZZ_CHECK(bytes->size() * 2 == data.size());
    VELMO_FUZZ_CHECK(g::from_hex(g::to_hex(*bytes)) == bytes);
  }
  if (const auto bytes = g::unescape_binary(data)) {
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    VELMO_FUZZ_CHECK(g::unescape_binary(g::escape_binary(raw)) == bytes);
  }
  if (const auto value = g::parse_hex_u32(data)) {
    VELMO_FUZZ_CHECK(g::parse_le32_hex(g::le32_hex(*value)) == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how the rest is cut into pieces.
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<RspEvent> whole;
  PacketDecoder at_once;
  at_once.feed(bytes, whole);

  std::vector<RspEvent> cut;
  PacketDecoder in_pieces;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    in_pieces.feed(bytes.substr(at, piece), cut);
  VELMO_FUZZ_CHECK(cut == whole);

  for (const RspEvent& e : whole) {
    VELMO_FUZZ_CHECK(e.data.size() <= velmo::sim::gdb::kMaxPacketData);
    if (e.kind != RspEvent::Kind::Packet) continue;
    std::vector<RspEvent> again;
    PacketDecoder reframed;
    reframed.feed(velmo::sim::gdb::frame_packet(e.data), again);
    VELMO_FUZZ_CHECK(again.size() == 1 && again[0] == e);
    check_readers(e.data);
  }
  return 0;
}
