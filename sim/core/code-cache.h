#pragma once
// The flash's instructions decoded (core/thumb-decoder.h) by halfword address: each decoded on
// first use and kept until the flash changes. An IT instruction's decoding gives the instructions
// of its block their conditions. The timing sits in an array of its own, which the run loop's
// hot path reads for every instruction; the rest of the decoded form beside it.

#include <cstdint>
#include <span>
#include <vector>

#include "core/thumb-decoder.h"

namespace velmo::sim {

// The timing of `decoded`, at `address`, with the cycle that a load or store right behind it in
// sequence waits for its address from decoded's result (core/instruction-timing.h); `half`
// reads the code's halfword at an address.
template <class ReadHalf>
InstructionTiming with_address_wait(std::uint32_t address, const ThumbInstruction& decoded,
                                    ReadHalf&& half) {
  InstructionTiming t = decoded.timing;
  if (decoded.data_result == kNoRegister) return t;
  const std::uint32_t next = address + decoded.size();
  if (decoded.address_waits_in(decode_thumb(next, half(next), half(next + 2)))) ++t.cycles;
  return t;
}

class CodeCache {
 public:
  explicit CodeCache(std::span<const std::uint8_t> code)
      : code_(code), timings_(code.size() / 2), decoded_(code.size() / 2) {}

  bool covers(std::uint32_t address) const { return address < code_.size(); }
  // The timing of the instruction at `address` (decoded on first use).
  const InstructionTiming& at(std::uint32_t address) {
    InstructionTiming& e = timings_[address / 2];
    if (!e.decoded) decode(address);
    return e;
  }
  // The timing entry at `address` as it stands, decoded or not (see InstructionTiming::decoded).
  const InstructionTiming& entry(std::uint32_t address) const { return timings_[address / 2]; }
  // The whole decoded form of the instruction at `address` (decoded on first use); its timing
  // is at(address)'s.
  const ThumbInstruction& instruction(std::uint32_t address) {
    (void)at(address);
    return decoded_[address / 2];
  }
  // The code changed: everything decoded goes.
  void clear() { timings_.assign(timings_.size(), InstructionTiming{}); }

 private:
  void decode(std::uint32_t address);
  void put(std::uint32_t address, const ThumbInstruction& decoded);
  std::uint16_t half(std::uint32_t address) const {
    if (address + 1 >= code_.size()) return 0;
    return static_cast<std::uint16_t>(code_[address] | code_[address + 1] << 8);
  }

  std::span<const std::uint8_t> code_;
  std::vector<InstructionTiming> timings_;
  std::vector<ThumbInstruction> decoded_;  // valid where its timing entry is decoded
};

}  // namespace velmo::sim
