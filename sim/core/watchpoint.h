#pragma once
// What a run watches and what it reports when a watch is hit: the value types that a run's
// request and its stop carry, apart from the machine that acts on them, so that a caller can
// name a watchpoint without the machine's header.

#include <cstdint>

namespace velmo::sim {

enum class Access : std::uint8_t { Read = 1, Write = 2, Either = 3 };

// A watchpoint on [address, address + size): SRAM, flash or peripheral registers.
struct Watchpoint {
  std::uint32_t address;
  std::uint32_t size;
  Access access;
  bool operator==(const Watchpoint&) const = default;
  // An access of this kind to [at, at + bytes) touches a watched byte.
  bool watches(std::uint32_t at, std::uint32_t bytes, Access kind) const {
    return (static_cast<unsigned>(access) & static_cast<unsigned>(kind)) != 0 &&
           at < std::uint64_t{address} + size && address < std::uint64_t{at} + bytes;
  }
};

struct WatchHit {
  std::uint32_t address;  // the address the access made
  Access access;          // Read or Write
  std::uint32_t pc;       // the instruction that made it
};

}  // namespace velmo::sim
