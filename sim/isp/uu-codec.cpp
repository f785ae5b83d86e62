/*
 * Converts between raw bytes and single lines of UU text, keeping no state between calls. Both
 * directions work in groups of 3 bytes and 4 characters, and the leading count tells the decoder
 * how much of the last group is padding.
 */
#include "isp/uu-codec.h"

namespace velmo::sim::isp {
namespace {

char encode6(unsigned value) {
  // The mask lets callers pass values with extra high bits: for b2 only the low six remain.
  value &= 0x3F;
  return value == 0 ? '`' : static_cast<char>(0x20 + value);
}

std::optional<unsigned> decode6(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u > 0x60) return std::nullopt;
  // Space and '`' both decode to 0, since 0x60 - 0x20 = 0x40 and the mask clears that bit.
  return (u - 0x20u) & 0x3Fu;
}

}  // namespace

std::string uu_encode_line(std::span<const std::uint8_t> bytes) {
  std::string line(1, encode6(static_cast<unsigned>(bytes.size())));
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const unsigned b0 = bytes[i];
    const unsigned b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
    const unsigned b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
    line += encode6(b0 >> 2);
    line += encode6((b0 << 4) | (b1 >> 4));
    line += encode6((b1 << 2) | (b2 >> 6));
    line += encode6(b2);
  }
  return line;
}

std::optional<std::vector<std::uint8_t>> uu_decode_line(std::string_view line) {
  if (line.empty()) return std::nullopt;
  const auto count = decode6(line[0]);
  if (!count || *count > kUuBytesPerLine) return std::nullopt;
  // Rounds up to whole groups: a count of 4 gives 2 groups, so the line must have 9 characters.
  const std::size_t groups = (*count + 2) / 3;
  if (line.size() != 1 + 4 * groups) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(groups * 3);
  for (std::size_t g = 0; g < groups; ++g) {
    unsigned v[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const auto d = decode6(line[1 + 4 * g + k]);
      if (!d) return std::nullopt;
      v[k] = *d;
    }
    bytes.push_back(static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4));
    bytes.push_back(static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2));
    bytes.push_back(static_cast<std::uint8_t>(v[2] << 6 | v[3]));
  }
  // Drops the padding bytes: for a count of 4, six were decoded and four stay.
  bytes.resize(*count);
  return bytes;
}

}  // namespace velmo::sim::isp
