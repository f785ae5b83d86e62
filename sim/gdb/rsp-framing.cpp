/*
 * Decodes a byte stream into packet events, frames outgoing packets, and converts between bytes
 * and the hex or escaped text that packets carry. The decoder's state, data and running sum are
 * fields, so a packet may be cut at any point between two feed calls and still come out as one
 * event. The parsing functions return nullopt for malformed input instead of a partial result.
 */
#include "gdb/rsp-framing.h"

namespace velmo::sim::gdb {
namespace {

// The value -1 cannot collide with a digit, so callers test for a negative result before they
// shift or combine.
int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void PacketDecoder::feed(std::string_view bytes, std::vector<RspEvent>& out) {
  feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), out);
}

void PacketDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<RspEvent>& out) {
  for (const std::uint8_t c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Data;
          data_.clear();
          too_long_ = false;
          sum_ = 0;
        } else if (c == '+') {
          out.push_back({RspEvent::Kind::Ack, {}});
        } else if (c == '-') {
          out.push_back({RspEvent::Kind::Nack, {}});
        } else if (c == 0x03) {
          out.push_back({RspEvent::Kind::Interrupt, {}});
        }
        break;
      case State::Data:
        if (c == '#') {
          state_ = State::Check1;
        } else {
          // Bytes past the size limit still count in the sum, so an overlong packet is judged by
          // its checksum first and is TooLong only if that matches. A '$' here is plain data; only
          // '#' ends the packet.
          sum_ = static_cast<std::uint8_t>(sum_ + c);
          if (data_.size() < kMaxPacketData) {
            data_.push_back(static_cast<char>(c));
          } else {
            too_long_ = true;
          }
        }
        break;
      case State::Check1:
        // A bad first digit is kept as -1 and judged only after the second has been consumed, so
        // the decoder stays aligned with the stream.
        check_high_ = hex_digit(c);
        state_ = State::Check2;
        break;
      case State::Check2: {
        const int low = hex_digit(c);
        state_ = State::Idle;
        if (check_high_ < 0 || low < 0 || (check_high_ << 4 | low) != sum_) {
          out.push_back({RspEvent::Kind::BadChecksum, {}});
        } else if (too_long_) {
          out.push_back({RspEvent::Kind::TooLong, {}});
        } else {
          out.push_back({RspEvent::Kind::Packet, std::move(data_)});
        }
        // The string may just have been moved from, which leaves its contents unspecified;
        // clearing gives it a known state again.
        data_.clear();
        break;
      }
    }
  }
}

std::uint8_t checksum(std::string_view data) {
  std::uint8_t sum = 0;
  for (const char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

// For "OK" the sum is 0x4F + 0x4B = 0x9A, which gives "$OK#9a".
std::string frame_packet(std::string_view data) {
  const std::uint8_t sum = checksum(data);
  std::string out;
  out.reserve(data.size() + 4);
  out.push_back('$');
  out.append(data);
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::string escape_binary(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // Escaping turns '#' (0x23) into '}' and 0x03, for example. '*' is included because it starts
    // a run-length repeat in GDB replies.
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      out.push_back('}');
      out.push_back(static_cast<char>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unescape_binary(std::string_view data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '}') {
      // The increment steps over the '}' to the byte it escapes.
      if (++i == data.size()) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(data[i] ^ 0x20));
    } else {
      out.push_back(static_cast<std::uint8_t>(data[i]));
    }
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = hex_digit(static_cast<std::uint8_t>(hex[2 * i]));
    const int low = hex_digit(static_cast<std::uint8_t>(hex[2 * i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return out;
}

std::optional<std::uint32_t> parse_hex_u32(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const int d = hex_digit(static_cast<std::uint8_t>(c));
    if (d < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(d);
    // Testing after each digit keeps the 64-bit value from overflowing at the next shift, while
    // leading zeros of any number still pass.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string le32_hex(std::uint32_t value) {
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return to_hex(bytes);
}

std::optional<std::uint32_t> parse_le32_hex(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const auto bytes = from_hex(hex);
  if (!bytes) return std::nullopt;
  const auto& b = *bytes;
  // The top byte is widened to unsigned first, because 0x80 or more shifted by 24 does not fit a
  // signed int.
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

}  // namespace velmo::sim::gdb
