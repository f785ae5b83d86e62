// Every instruction of the firmware image and of the coverage test program, decoded from flash
// by the code cache and compared with binutils' disassembly of the same ELF: its size, how it
// moves control and where to, the IT block's length and the condition each of its instructions
// takes, and the base, offset form, size and direction of every load and store.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/shell-command.h"
#include "core/code-cache.h"
#include "core/image.h"

namespace velmo::sim::test {
namespace {

// Checks the decoder against text parsed out of objdump. Each disassembly line becomes a record,
// and from its mnemonic and operands a second, independent reading of control flow and memory
// access is worked out and compared field by field with what the code cache returns for the same
// address. Records must stay in the order objdump printed them, because the comparison carries the
// state of an open IT block from one instruction to the next.
struct Disassembled {
  std::uint32_t address = 0;
  unsigned size = 0;
  std::string mnemonic;  // without .n or .w
  std::string operands;  // without objdump's comment
};

std::vector<Disassembled> disassemble(const std::string& elf) {
  const CommandResult r = run_shell(std::string(VELMO_OBJDUMP) + " -d '" + elf + "'");
  EXPECT_EQ(r.status, 0);
  // Groups: address, encoding bytes, mnemonic, optional operands. Section headings and symbol
  // labels have no tab after a colon, so they do not match and are skipped.
  static const std::regex kLine(R"(^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(\S+)(?:\t(.*))?$)");
  std::vector<Disassembled> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, kLine) || m[3].str().starts_with(".")) continue;  // data
    Disassembled d;
    d.address = static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    std::string hex = m[2].str();
    std::erase(hex, ' ');
    // Two hex digits make a byte: "f000 f812" becomes eight digits, so size 4.
    d.size = static_cast<unsigned>(hex.size() / 2);
    d.mnemonic = m[3].str();
    // The width is already known from the encoding, and the later comparisons expect the bare
    // name, "b" rather than "b.n".
    if (d.mnemonic.ends_with(".n") || d.mnemonic.ends_with(".w"))
      d.mnemonic.resize(d.mnemonic.size() - 2);
    d.operands = m[4].str();
    if (const auto comment = d.operands.find_first_of("@;"); comment != std::string::npos) {
      d.operands.resize(comment);
    }
    // The address pattern is anchored at the end of the operands, so blanks left before a removed
    // comment would stop it matching.
    while (!d.operands.empty() && (d.operands.back() == ' ' || d.operands.back() == '\t')) {
      d.operands.pop_back();
    }
    out.push_back(d);
  }
  return out;
}

// Ordered by the architecture's condition number, since the decoded condition indexes this table:
// "eq" is 0, "ge" is 10, "le" is 13.
constexpr std::array<const char*, 14> kConditions = {"eq", "ne", "cs", "cc", "mi", "pl", "vs",
                                                     "vc", "hi", "ls", "ge", "lt", "gt", "le"};
bool is_condition(const std::string& s) {
  for (const char* c : kConditions) {
    if (s == c) return true;
  }
  return false;
}

// Callers dereference the result unchecked, so they must pass text cut down to a register name.
std::optional<std::uint8_t> register_number(const std::string& name) {
  static const std::array<std::pair<const char*, std::uint8_t>, 7> kNamed = {
      {{"sb", 9}, {"sl", 10}, {"fp", 11}, {"ip", 12}, {"sp", 13}, {"lr", 14}, {"pc", 15}}};
  for (const auto& [n, r] : kNamed) {
    if (name == n) return r;
  }
  if (name.size() >= 2 && name[0] == 'r')
    return static_cast<std::uint8_t>(std::stoul(name.substr(1)));
  return std::nullopt;
}

std::uint32_t first_hex(const std::string& s) {
  // Requires the " <" of the symbol that follows a branch target, which passes over the register
  // in "r0, 74 <label>" and yields 0x74.
  static const std::regex kHex(R"((?:^|[ ,])([0-9a-f]+) <)");
  std::smatch m;
  EXPECT_TRUE(std::regex_search(s, m, kHex)) << s;
  return static_cast<std::uint32_t>(std::stoul(m[1].str(), nullptr, 16));
}

// The flow that the disassembly shows; `in_it`: the instruction is in an IT block, where a
// conditional branch is encoded as an unconditional one.
Flow expected_flow(const std::string& m, const std::string& operands, bool in_it) {
  // Looks for pc as a destination only: in a register list's last place or as the first operand. A
  // literal load such as "ldr r0, [pc, #12]" does not count.
  const bool writes_pc = operands.find("pc}") != std::string::npos || operands.starts_with("pc,") ||
                         operands.find(", pc}") != std::string::npos;
  if (m == "bl" || m == "blx") return Flow::Call;
  if (m == "bx") return Flow::WritesPc;
  if (m == "cbz" || m == "cbnz") return Flow::CondBranch;
  if (m == "b") return Flow::Branch;
  // The condition check separates "ble" and "bls" from other three-letter names such as "bic".
  if (m.size() == 3 && m[0] == 'b' && is_condition(m.substr(1))) {
    return in_it ? Flow::Branch : Flow::CondBranch;
  }
  if (m.starts_with("it") && m.find_first_not_of("ite", 2) == std::string::npos) return Flow::It;
  if ((m == "pop" || m.starts_with("ldm") || m.starts_with("ldr") || m == "mov") && writes_pc) {
    return Flow::WritesPc;
  }
  return Flow::Plain;
}

// The access that the disassembly shows for a load or store, or nullopt for another instruction.
std::optional<MemoryAccess> expected_access(const std::string& m, const std::string& operands) {
  MemoryAccess a;
  static const std::regex kSingle(R"(^(ld|st)r(ex)?(d)?(s?[bh])?$)");
  static const std::regex kMultiple(R"(^(push|pop|ldm(ia|db)?|stm(ia|db)?)$)");
  std::smatch s;
  if (std::regex_match(m, s, kMultiple)) {
    a.kind = AccessKind::Multiple;
    a.load = m == "pop" || m.starts_with("ldm");
    a.size = 4;
    // The operands list only the transferred registers; the base is implicitly sp, which is always
    // updated.
    if (m == "push" || m == "pop") {
      a.base = 13;
      a.writeback = true;
    } else {
      a.base = *register_number(operands.substr(0, operands.find_first_of("!,")));
      a.writeback = operands.find('!') != std::string::npos;
    }
    return a;
  }
  if (!std::regex_match(m, s, kSingle)) return std::nullopt;
  a.load = s[1] == "ld";
  a.kind = s[2].matched   ? AccessKind::Exclusive
           : s[3].matched ? AccessKind::Dual
                          : AccessKind::Single;
  const std::string width = s[4].str();
  // A sign prefix does not matter here: "ldrsh" gives 2. Word, dual and plain exclusive forms have
  // no width letter and give 4, which for a dual is the size of one register's transfer.
  a.size = width.ends_with("b") ? 1 : width.ends_with("h") ? 2 : 4;
  // Groups: base, immediate offset, index register, shift, "!", post-index offset. "[r1, r2, lsl
  // #2]" gives base 1, index 2, shift 2; "[r0], #4" gives base 0 and fills only the last group
  // besides.
  static const std::regex kAddress(
      R"(\[(\w+)(?:, #(-?\d+)|, (\w+)(?:, lsl #(\d))?)?\](!)?(?:, #(-?\d+))?$)");
  std::smatch p;
  EXPECT_TRUE(std::regex_search(operands, p, kAddress)) << m << " " << operands;
  a.base = *register_number(p[1].str());
  if (p[2].matched) a.offset = std::stoi(p[2].str());
  if (p[3].matched) a.index = *register_number(p[3].str());
  if (p[4].matched) a.shift = static_cast<std::uint8_t>(std::stoi(p[4].str()));
  a.writeback = p[5].matched || p[6].matched;
  if (p[6].matched) {  // post-indexed
    a.indexed = false;
    a.offset = std::stoi(p[6].str());
  }
  return a;
}

void expect_decoded_as_disassembled(const std::string& elf) {
  const Image image = Image::load(elf);
  CodeCache cache(image.flash());
  const std::vector<Disassembled> code = disassemble(elf);
  // An empty or badly parsed listing would otherwise pass, as the loop would have nothing to
  // compare.
  ASSERT_GT(code.size(), 30u);
  // Instructions still to come in the current IT block; zero outside one.
  unsigned it_left = 0;
  for (const Disassembled& d : code) {
    SCOPED_TRACE(std::to_string(d.address) + ": " + d.mnemonic + " " + d.operands);
    ASSERT_TRUE(cache.covers(d.address));
    const ThumbInstruction& insn = cache.instruction(d.address);
    EXPECT_EQ(insn.size(), d.size);
    std::string m = d.mnemonic;
    const bool in_it = it_left > 0;
    if (in_it) {
      // objdump gives the block's instructions their condition as a suffix.
      --it_left;
      // Must be nonzero even for "eq", whose number is 0, so only the low four bits select the
      // condition. For "movge" they are 10, and the name is cut to "mov" before flow and access
      // are derived.
      ASSERT_NE(insn.timing.it_condition, 0);
      const std::string cond = kConditions.at(insn.timing.it_condition & 0xFu);
      ASSERT_TRUE(m.ends_with(cond));
      m.resize(m.size() - 2);
    } else {
      EXPECT_EQ(insn.timing.it_condition, 0);
    }
    const Flow flow = expected_flow(m, d.operands, in_it);
    EXPECT_EQ(insn.flow, flow);
    // "blx" is a Call too, but takes its target from a register, so there is no printed address to
    // compare.
    if (flow == Flow::CondBranch || flow == Flow::Branch || m == "bl") {
      EXPECT_EQ(insn.target, first_hex(d.operands));
    }
    if (flow == Flow::It) {
      // Each letter after the "i" stands for one instruction: "ite" covers 2. The counter is set
      // after the IT instruction's own checks, so it starts with the next one.
      EXPECT_EQ(insn.it_count(), m.size() - 1);
      it_left = insn.it_count();
    }
    const std::optional<MemoryAccess> access = expected_access(m, d.operands);
    if (!access) {
      EXPECT_EQ(insn.access.kind, AccessKind::None);
      continue;
    }
    const MemoryAccess& a = insn.access;
    EXPECT_EQ(a.kind, access->kind);
    EXPECT_EQ(a.load, access->load);
    EXPECT_EQ(a.size, access->size);
    EXPECT_EQ(a.base, access->base);
    EXPECT_EQ(a.index, access->index);
    EXPECT_EQ(a.shift, access->shift);
    EXPECT_EQ(a.writeback, access->writeback);
    // A register list has no offset form to read from the text, so these two fields are compared
    // only for the other kinds.
    if (access->kind != AccessKind::Multiple) {
      EXPECT_EQ(a.indexed, access->indexed);
      EXPECT_EQ(a.offset, access->offset);
    }
  }
}

TEST(ThumbDecoderOnImages, DecodesTheFirmwareAsBinutilsDisassemblesIt) {
  expect_decoded_as_disassembled(VELMO_FIRMWARE_ELF);
}

TEST(ThumbDecoderOnImages, DecodesTheCoverageProgramAsBinutilsDisassemblesIt) {
  expect_decoded_as_disassembled(VELMO_COVERAGE_ELF);
}

}  // namespace
}  // namespace velmo::sim::test
