#pragma once
// The GDB remote serial protocol's framing: `$data#cs`, where cs is the sum of the data bytes
// modulo 256 in two hex digits; `+` and `-` acknowledge a packet, and a raw 0x03 outside a
// packet is an interrupt (the GDB manual, "Overview" and "Interrupts").
//
// PacketDecoder takes the bytes from the connection in any pieces and turns them into events.
// It never holds more than kMaxPacketData bytes of a packet: a longer one is consumed to its end
// and reported as TooLong, so a client cannot make the server grow without bound. It knows no
// socket, so that tests and the fuzzer drive it with plain bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim::gdb {

// The most data bytes a packet may carry; advertised to GDB as PacketSize.
inline constexpr std::size_t kMaxPacketData = 0x4000;

struct RspEvent {
  enum class Kind : std::uint8_t {
    Packet,       // a whole packet with a good checksum: `data` is its raw contents
    BadChecksum,  // a whole packet whose checksum does not match (or is not hex)
    TooLong,      // a good packet of more than kMaxPacketData bytes (its contents dropped)
    Ack,          // '+'
    Nack,         // '-'
    Interrupt,    // 0x03 outside a packet
  };
  Kind kind;
  std::string data;
  bool operator==(const RspEvent&) const = default;
};

class PacketDecoder {
 public:
  // Appends the events that `bytes` complete to `out`. Bytes outside a packet other than '+',
  // '-' and 0x03 are line noise and ignored, as GDB's own stubs do.
  void feed(std::span<const std::uint8_t> bytes, std::vector<RspEvent>& out);
  void feed(std::string_view bytes, std::vector<RspEvent>& out);
  // A packet has begun and not yet ended.
  bool inside_packet() const { return state_ != State::Idle; }

 private:
  enum class State : std::uint8_t { Idle, Data, Check1, Check2 };
  State state_ = State::Idle;
  std::string data_;
  bool too_long_ = false;
  std::uint8_t sum_ = 0;
  int check_high_ = 0;
};

// "$data#cs" for `data` as it stands (the caller escapes binary data).
std::string frame_packet(std::string_view data);
std::uint8_t checksum(std::string_view data);

// Binary data as in X, vFlashWrite and qXfer replies: '}' then the byte XOR 0x20 for '#', '$',
// '}' and '*'.
std::string escape_binary(std::string_view bytes);
// Undoes escape_binary; nullopt for data that ends in the middle of an escape.
std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data);

// Two lower-case hex digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view text);
// Pairs of hex digits, either case; nullopt for an odd count or a character that is not hex.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
// A number in hex digits, at most eight of them (leading zeros aside); nullopt otherwise.
std::optional<std::uint32_t> parse_hex_u32(std::string_view text);

// A 32-bit value as the target (little-endian) stores it, in hex: 0x12345678 -> "78563412".
std::string le32_hex(std::uint32_t value);
std::optional<std::uint32_t> parse_le32_hex(std::string_view hex);

}  // namespace velmo::sim::gdb
