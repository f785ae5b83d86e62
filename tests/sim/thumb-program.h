#pragma once
// Hand-assembled Thumb programs for the core tests: a few instruction encodings, labels by
// address, and an image with a vector table whose boot checksum is right.

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image.h"

namespace velmo::sim::test {

class ThumbProgram {
 public:
  static constexpr std::uint32_t kCodeBase = 0x200;

  std::uint32_t here() const { return kCodeBase + 2 * static_cast<std::uint32_t>(code_.size()); }

  // Rd = imm32, with MOVW and MOVT.
  void mov32(int rd, std::uint32_t value) {
    wide(0xF240, rd, value & 0xFFFF);
    wide(0xF2C0, rd, value >> 16);
  }
  void movs(int rd, std::uint8_t imm) { half(0x2000 | rd << 8 | imm); }
  void lsls(int rd, int rm, int shift) { half((shift & 31) << 6 | rm << 3 | rd); }
  void adds(int rd, std::uint8_t imm) { half(0x3000 | rd << 8 | imm); }
  void cmp(int rn, std::uint8_t imm) { half(0x2800 | rn << 8 | imm); }
  void ldr(int rt, int rn, int offset = 0) { half(0x6800 | (offset / 4) << 6 | rn << 3 | rt); }
  void str(int rt, int rn, int offset = 0) { half(0x6000 | (offset / 4) << 6 | rn << 3 | rt); }
  // LDR rt, [rn, rm] (register offset).
  void ldr_indexed(int rt, int rn, int rm) { half(0x5800 | rm << 6 | rn << 3 | rt); }
  // SUB SP, SP, #4 * words.
  void sub_sp(std::uint8_t words) { half(0xB080 | (words & 0x7F)); }
  void mov_from_sp(int rd) { half(0x4668 | rd); }
  void mov_from_lr(int rd) { half(0x4670 | rd); }
  void bx_lr() { half(0x4770); }
  void branch_to_self() { half(0xE7FE); }
  void udf() { half(0xDE00); }
  void svc(std::uint8_t imm) { half(0xDF00 | imm); }
  void bkpt(std::uint8_t imm) { half(0xBE00 | imm); }
  void nop() { half(0xBF00); }
  void b(std::uint32_t target) { half(0xE000 | (offset(target) & 0x7FF)); }
  void beq(std::uint32_t target) { half(0xD000 | (offset(target) & 0xFF)); }
  void bne(std::uint32_t target) { half(0xD100 | (offset(target) & 0xFF)); }
  void blx(int rm) { half(0x4780 | rm << 3); }
  void bx(int rm) { half(0x4700 | rm << 3); }
  void push_r0() { half(0xB401); }
  // Any 16-bit encoding as it stands (WFI 0xBF30, WFE 0xBF20, ...).
  void raw(std::uint16_t halfword) { half(halfword); }
  void subs(int rd, std::uint8_t imm) { half(0x3800 | rd << 8 | imm); }
  void mul(int rdm, int rn) { half(0x4340 | rn << 3 | rdm); }
  void udiv(int rd, int rn, int rm) {
    half(0xFBB0 | rn);
    half(0xF0F0 | rd << 8 | rm);
  }
  // LDR rt, [PC, #4 * words] from the word-aligned PC.
  void ldr_literal(int rt, std::uint8_t words) { half(0x4800 | rt << 8 | words); }
  void push(std::uint16_t registers) {
    half(0xB400 | (registers & 0xFF) | (registers >> 14 & 1) << 8);
  }
  void pop(std::uint16_t registers) {
    half(0xBC00 | (registers & 0xFF) | (registers >> 15 & 1) << 8);
  }
  // LDRD and STRD (T1): rt, rt2, [rn, #offset] as an offset (`pre`), with `writeback` as
  // [rn, #offset]!, or post-indexed as [rn], #offset (`pre` false, which writes back).
  void ldrd(int rt, int rt2, int rn, int offset = 0, bool pre = true, bool writeback = false) {
    dual(true, rt, rt2, rn, offset, pre, writeback || !pre);
  }
  void strd(int rt, int rt2, int rn, int offset = 0, bool pre = true, bool writeback = false) {
    dual(false, rt, rt2, rn, offset, pre, writeback || !pre);
  }
  // IT with `cond` for the first instruction and `mask` as encoded (0x8: one instruction, 0x4:
  // then, 0xC: else with an even condition).
  void it(std::uint8_t cond, std::uint8_t mask) { half(0xBF00 | cond << 4 | mask); }

  // The flash image: SP 0x10002000, reset at the first instruction, `vectors` (number,
  // address) set with the Thumb bit, word 7 the boot checksum.
  Image image(const std::vector<std::pair<int, std::uint32_t>>& vectors = {}) const {
    std::vector<std::uint8_t> flash(kCodeBase + 2 * code_.size(), 0);
    std::uint32_t words[16 + 57] = {};  // up to the LPC1343's interrupt 56
    words[0] = 0x10002000;
    words[1] = kCodeBase | 1;
    for (auto [n, address] : vectors) words[n] = address | 1;
    std::uint32_t sum = 0;
    for (int i = 0; i < 7; ++i) sum += words[i];
    words[7] = 0u - sum;
    std::memcpy(flash.data(), words, sizeof words);
    std::memcpy(flash.data() + kCodeBase, code_.data(), 2 * code_.size());
    return Image::from_bytes(std::move(flash), "test program");
  }

 private:
  int offset(std::uint32_t target) const {
    return (static_cast<int>(target) - static_cast<int>(here()) - 4) / 2;
  }
  void half(int value) { code_.push_back(static_cast<std::uint16_t>(value)); }
  // 1110 100P U1WL Rn | Rt Rt2 imm8, the offset in words.
  void dual(bool load, int rt, int rt2, int rn, int offset, bool pre, bool writeback) {
    const int up = offset >= 0 ? 1 : 0;
    const int words = (offset < 0 ? -offset : offset) / 4;
    half(0xE840 | (pre ? 1 : 0) << 8 | up << 7 | (writeback ? 1 : 0) << 5 | (load ? 1 : 0) << 4 |
         rn);
    half(rt << 12 | rt2 << 8 | (words & 0xFF));
  }
  // MOVW / MOVT encoding T3: imm16 = imm4:i:imm3:imm8.
  void wide(std::uint16_t op, int rd, std::uint32_t imm16) {
    half(static_cast<int>(op | ((imm16 >> 11) & 1) << 10 | (imm16 >> 12)));
    half(static_cast<int>(((imm16 >> 8) & 7) << 12 | static_cast<std::uint32_t>(rd) << 8 |
                          (imm16 & 0xFF)));
  }

  std::vector<std::uint16_t> code_;
};

// A word stored to `address`, through R1 (the value) and R2 (the address).
inline void write_word(ThumbProgram& p, std::uint32_t address, std::uint32_t value) {
  p.mov32(2, address);
  p.mov32(1, value);
  p.str(1, 2);
}

}  // namespace velmo::sim::test
