#pragma once
// The fields of GDB remote packets as the session reads and writes them: hex numbers, address
// ranges, thread ids, and the signal numbers of stop replies. Shared by the session's files.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "gdb/rsp-framing.h"

namespace velmo::sim::gdb {

// GDB's signal numbers for stop replies (GDB's include/gdb/signals.def; the GDB manual, "Stop
// Reply Packets").
inline constexpr std::uint8_t kSigInt = 2;
inline constexpr std::uint8_t kSigTrap = 5;
inline constexpr std::uint8_t kSigBus = 10;
inline constexpr std::uint8_t kSigSegv = 11;
inline constexpr std::uint8_t kSigStop = 17;

inline constexpr std::size_t kMaxBreakpoints = 256;
inline constexpr std::size_t kMaxWatchpoints = 64;
inline constexpr std::uint32_t kMaxWatchSize = 0x2000;
inline constexpr std::size_t kMaxReadBytes = kMaxPacketData / 2;
inline constexpr std::uint32_t kThread = 1;  // the one thread: the core

inline std::string hex2(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

inline std::string hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// "addr,len" in hex, each at most 32 bits.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto address = parse_hex_u32(text.substr(0, comma));
  const auto length = parse_hex_u32(text.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return std::pair{*address, *length};
}

inline bool wraps(std::uint32_t address, std::uint32_t length) {
  return length != 0 && address > 0xFFFFFFFFu - (length - 1);
}

// A thread id as GDB sends it: "1", "0" (any), "-1" (all), or "p1.1" in multiprocess form.
inline bool our_thread(std::string_view tid) {
  if (tid.empty() || tid == "0" || tid == "-1") return true;
  if (const std::size_t dot = tid.find('.'); tid[0] == 'p' && dot != std::string_view::npos) {
    tid = tid.substr(dot + 1);
    if (tid == "0" || tid == "-1") return true;
  }
  const auto id = parse_hex_u32(tid);
  return id && *id == kThread;
}

}  // namespace velmo::sim::gdb
