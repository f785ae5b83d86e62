#pragma once
// Intel HEX, as objcopy and ISP tools write it: one record per line, ":LLAAAATT" (byte count,
// 16-bit address, record type), LL data bytes and a checksum byte, all in hex digits; the bytes
// of a record sum to 0 modulo 256. Types: 00 data, 01 end of file, 02 extended segment address
// (base = value × 16), 04 extended linear address (base = value << 16), 03 and 05 start
// addresses (the core starts from the vector table, so they are read and not used).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmo::sim {

// True when the text starts like a HEX file: optional blank space, then ':' and a hex digit.
bool looks_like_intel_hex(std::string_view text);

// Writes the data records of `text` into `flash` (whose address 0 is `flash_base`). Throws
// ImageError (Invalid) naming `name` and the line: a malformed record, a wrong checksum, data
// outside the flash, anything but blank space after the end-of-file record, or no such record.
void read_intel_hex(std::string_view text, const std::string& name, std::uint32_t flash_base,
                    std::span<std::uint8_t> flash);

}  // namespace velmo::sim
