#pragma once
// UU-encoding of the ISP's W and R data, as the LPC1343 user manual describes it (UM10375 §21.8.3,
// §21.13.4-5): one line holds up to 45 bytes; its first character is 0x20 + the byte count, then
// every 3 bytes become 4 characters of 6 bits each, 0x20 + the value, with 0 sent as '`' (0x60)
// rather than a space, as lpc21isp does. A last group of 1 or 2 bytes is padded with zeros.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::sim::isp {

inline constexpr std::size_t kUuBytesPerLine = 45;

// One line without its line end; `bytes` holds at most kUuBytesPerLine bytes.
std::string uu_encode_line(std::span<const std::uint8_t> bytes);

// The bytes of one line (without its line end); nullopt for a line that is not a well-formed
// UU line: a count above 45, a length that does not match the count, a character outside
// 0x20-0x60.
std::optional<std::vector<std::uint8_t>> uu_decode_line(std::string_view line);

}  // namespace velmo::sim::isp
