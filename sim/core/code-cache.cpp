#include "core/code-cache.h"

namespace velmo::sim {

void CodeCache::put(std::uint32_t address, const ThumbInstruction& decoded) {
  timings_[address / 2] =
      with_address_wait(address, decoded, [this](std::uint32_t a) { return half(a); });
  decoded_[address / 2] = decoded;
}

void CodeCache::decode(std::uint32_t address) {
  const ThumbInstruction it = decode_thumb(address, half(address), half(address + 2));
  put(address, it);
  const InstructionTiming& t = it.timing;
  if (t.it_mask == 0) return;
  // The block's instructions take their conditions from the IT (ARMv7-M ARM §A7.7.37 and the
  // ITSTATE of §A7.3.2): firstcond for the first, then firstcond[0] or its inverse by the
  // mask's bits, up to the mask's lowest set bit.
  std::uint32_t at = address + 2;
  unsigned state = (t.it_first & 1u) << 4 | t.it_mask;  // ITSTATE[4:0]
  for (int i = 0; i < 4 && covers(at); ++i) {
    const unsigned cond = (t.it_first & 0xEu) | ((state >> 4) & 1u);
    ThumbInstruction inner = decode_thumb(at, half(at), half(at + 2));
    inner.timing.it_condition = static_cast<std::uint8_t>(0x10 | cond);
    put(at, inner);
    at += inner.size();
    if ((state & 7u) == 0) break;
    state = (state << 1) & 0x1Fu;
  }
}

}  // namespace velmo::sim
