// Loops whose code shows that a pass, given the same loaded values, ends in the same state, and
// loops that only look like it.

#include "core/pass-proof.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace velmo::sim {
namespace {

constexpr std::uint32_t kBase = 0x100;

struct LoopCase {
  const char* name;
  std::vector<std::uint16_t> halfwords;  // from the head on; the last instruction branches back
  std::uint64_t instructions;            // in the pass as it ran
  bool repeats;
};

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint16_t>& halfwords) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t h : halfwords) {
    out.push_back(static_cast<std::uint8_t>(h));
    out.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return out;
}

class PassProof : public ::testing::TestWithParam<LoopCase> {};

TEST_P(PassProof, TellsALoopThatRepeatsItselfFromOneThatMayNot) {
  const LoopCase& c = GetParam();
  const std::vector<std::uint8_t> code = bytes_of(c.halfwords);
  const auto branch = static_cast<std::uint32_t>(kBase + code.size() - 2);
  EXPECT_EQ(pass_repeats_itself(code, kBase, kBase, branch, c.instructions), c.repeats);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, PassProof,
    ::testing::Values(
        // ldr r3, [r2, #12]; and.w r3, r3, #18; cmp r3, #2; bne: a driver's status poll.
        LoopCase{"StatusPoll", {0x68D3, 0xF003, 0x0312, 0x2B02, 0xD1FA}, 4, true},
        // ldr r2, [pc, #4]; ldr r3, [r2]; cmp r3, #0; beq: the address from a literal.
        LoopCase{"PollThroughALiteral", {0x4A01, 0x6813, 0x2B00, 0xD0FB}, 4, true},
        // ldr.w r3, [r2, #4092]; tst.w r3, #512; bne: wide encodings.
        LoopCase{"WidePoll", {0xF8D2, 0x3FFC, 0xF413, 0x7F00, 0xD1F9}, 3, true},
        // subs r3, #1; bne: a counter moves every pass.
        LoopCase{"Counter", {0x3B01, 0xD1FD}, 2, false},
        // str r3, [r2]; bne: a store.
        LoopCase{"Store", {0x6013, 0xD1FD}, 2, false},
        // cmp r3, #2; ldr r3, [r2, #12]; bne: the compare sees the last pass's load.
        LoopCase{"ReadsWhatTheLastPassLoaded", {0x2B02, 0x68D3, 0xD1FC}, 3, false},
        // ldr r3, [r2, #12]; adcs r3, r3; bne: the carry comes from the pass before.
        LoopCase{"CarryFromThePassBefore", {0x68D3, 0x415B, 0xD1FC}, 3, false},
        // ldr r3, [r2, #12]; beq +0; bne: a branch inside the pass.
        LoopCase{"BranchInside", {0x68D3, 0xD000, 0xD1FC}, 3, false},
        // push {r0}; bne: the stack moves.
        LoopCase{"Push", {0xB401, 0xD1FD}, 2, false},
        // The status poll, but the pass ran another number of instructions than its code has.
        LoopCase{"AnotherPath", {0x68D3, 0xF003, 0x0312, 0x2B02, 0xD1FA}, 5, false},
        // ldr r3, [r2, #12]; cmp r3, #2; mov pc, r3: not a branch the proof knows.
        LoopCase{"WritesPc", {0x68D3, 0x2B02, 0x469F}, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PassProofCode, ALoopRunningPastTheCodeOrBeforeItsBaseIsNotProven) {
  const std::vector<std::uint8_t> code = bytes_of({0x68D3, 0x2B02});  // no branch back in reach
  EXPECT_FALSE(pass_repeats_itself(code, kBase, kBase, kBase + 4, 3));
  EXPECT_FALSE(pass_repeats_itself(code, kBase, kBase - 2, kBase + 2, 2));
}

TEST(PassProofCode, TheCacheAnswersAsTheProofAndForgetsWhenTold) {
  // Flash code from address 0, as the code cache holds it decoded.
  std::vector<std::uint8_t> code = bytes_of({0x68D3, 0x2B02, 0xD1FC});
  CodeCache decoded(code);
  PassProofCache cache;
  EXPECT_TRUE(cache.repeats_itself(decoded, 0, 4, 3));
  // The flash is programmed in place: subs r3, #1.
  const std::vector<std::uint8_t> programmed = bytes_of({0x3B01, 0x2B02, 0xD1FC});
  std::copy(programmed.begin(), programmed.end(), code.begin());
  EXPECT_TRUE(cache.repeats_itself(decoded, 0, 4, 3));  // still the old answer
  cache.clear();
  decoded.clear();
  EXPECT_FALSE(cache.repeats_itself(decoded, 0, 4, 3));
}

TEST(PassProofCode, ProvesFromTheCodeCacheAsFromTheBytes) {
  // The status poll (a wide instruction inside), and a pass through a store.
  const std::vector<std::uint8_t> poll = bytes_of({0x68D3, 0xF003, 0x0312, 0x2B02, 0xD1FA});
  CodeCache decoded(poll);
  EXPECT_TRUE(pass_repeats_itself(decoded, 0, 8, 4));
  EXPECT_FALSE(pass_repeats_itself(decoded, 0, 8, 5));
  const std::vector<std::uint8_t> store = bytes_of({0x6013, 0xD1FD});
  CodeCache store_decoded(store);
  EXPECT_FALSE(pass_repeats_itself(store_decoded, 0, 2, 2));
}

}  // namespace
}  // namespace velmo::sim
