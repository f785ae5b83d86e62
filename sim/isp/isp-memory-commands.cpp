// The ISP commands that work on the chip's memories: P (prepare), E (erase), I (blank check),
// W (write to RAM) and its data, R (read) and its data, C (copy RAM to flash) and M (compare).
#include <algorithm>
#include <initializer_list>

#include "isp/command-fields.h"
#include "isp/isp-engine.h"
#include "isp/uu-codec.h"

namespace velmo::sim::isp {
namespace {

constexpr std::uint32_t kCopySizes[] = {256, 512, 1024,
                                        4096};  // C's counts (UM10375 §21.13, Tables 317-332)

// W, R and M take word-aligned addresses and a count of whole words, and not none (UM10375 §21,
// the tables of the three commands): ADDR_ERROR or COUNT_ERROR, in that order, or CmdSuccess.
ReturnCode word_transfer_check(std::initializer_list<std::uint32_t> addresses,
                               std::uint32_t count) {
  // Addresses are tested before the count, so a command with both wrong gets ADDR_ERROR. Address
  // 0x10000302 with count 6, for example, never reaches the count test.
  for (const std::uint32_t address : addresses) {
    if (address % 4 != 0) return ReturnCode::AddrError;
  }
  // Zero needs its own test because 0 % 4 is 0. The data phases of W and R rely on at least one
  // word being due.
  if (count == 0 || count % 4 != 0) return ReturnCode::CountError;
  return ReturnCode::CmdSuccess;
}

}  // namespace

bool IspEngine::check_sectors(std::uint32_t first, std::uint32_t last) {
  // The two conditions together bound first as well as last to 0..7. The callers rely on that when
  // they shift 1u by a sector number and when they turn the range into flash_ offsets.
  if (last >= first && last < kSectors) return true;
  send_code(ReturnCode::InvalidSector);
  return false;
}

bool IspEngine::check_word_transfer(std::initializer_list<std::uint32_t> addresses,
                                    std::uint32_t count) {
  const ReturnCode code = word_transfer_check(addresses, count);
  if (code == ReturnCode::CmdSuccess) return true;
  send_code(code);
  return false;
}

void IspEngine::cmd_prepare(const std::vector<std::uint32_t>& args) {
  const std::uint32_t first = args[0], last = args[1];
  if (!check_sectors(first, last)) return;
  // The bits add to those of earlier P commands: P 0 1 followed by P 3 3 leaves 0b1011.
  for (std::uint32_t s = first; s <= last; ++s) prepared_ |= 1u << s;
  send_code(ReturnCode::CmdSuccess);
}

void IspEngine::cmd_erase(const std::vector<std::uint32_t>& args) {
  const std::uint32_t first = args[0], last = args[1];
  if (!unlocked_) {
    send_code(ReturnCode::CmdLocked);
    return;
  }
  if (!check_sectors(first, last)) return;
  // Erasing the whole chip stays possible at every protection level, since it removes the
  // protected contents too. Under CRP1 a partial range is refused only if it includes sector 0: E
  // 0 3 is refused, while E 1 3 and E 0 7 go on to the prepared check.
  const bool all = first == 0 && last == kSectors - 1;
  if ((full_protection() && !all) || (crp_ == CrpLevel::Crp1 && first == 0 && !all)) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  // The whole range is checked before a byte changes, so a refused erase leaves both the flash and
  // the prepared bits as they were.
  for (std::uint32_t s = first; s <= last; ++s) {
    if (!(prepared_ & (1u << s))) {
      send_code(ReturnCode::SectorNotPrepared);
      return;
    }
  }
  std::fill(flash_.begin() + first * kSectorSize, flash_.begin() + (last + 1) * kSectorSize,
            std::uint8_t{0xFF});
  flash_changed_ = true;
  prepared_ = 0;
  send_code(ReturnCode::CmdSuccess);
}

void IspEngine::cmd_blank_check(const std::vector<std::uint32_t>& args) {
  const std::uint32_t first = args[0], last = args[1];
  // The range is checked before the protection level, so a bad range gets INVALID_SECTOR even on a
  // protected chip.
  if (!check_sectors(first, last)) return;
  if (protected_read()) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  if (first == 0) {  // the boot ROM's vectors are mapped over the start of sector 0
    send_code(ReturnCode::SectorNotBlank);
    send_line("0");
    send_line("0");
    return;
  }
  // Reports the first word that is not erased, as its offset from the start of flash and not of
  // its sector. If the second word of sector 2 is the first one written, the offset sent is
  // 0x2004, in decimal 8196.
  for (std::uint32_t a = first * kSectorSize; a < (last + 1) * kSectorSize; a += 4) {
    // Words are little-endian. The top byte is cast before its shift because a promoted int could
    // not hold a byte of 0x80 or more moved up by 24 bits.
    const std::uint32_t word = flash_[a] | flash_[a + 1] << 8 | flash_[a + 2] << 16 |
                               static_cast<std::uint32_t>(flash_[a + 3]) << 24;
    if (word != 0xFFFFFFFF) {
      send_code(ReturnCode::SectorNotBlank);
      send_line(std::to_string(a));
      send_line(std::to_string(word));
      return;
    }
  }
  send_code(ReturnCode::CmdSuccess);
}

void IspEngine::cmd_write(const std::vector<std::uint32_t>& args) {
  const std::uint32_t address = args[0], count = args[1];
  if (full_protection() || (crp_ == CrpLevel::Crp1 && address < kCrp1LowestWrite)) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  if (!check_word_transfer({address}, count)) return;
  if (!in_ram(address, count) || touches_rom_ram(address, count)) {
    send_code(ReturnCode::AddrNotMapped);
    return;
  }
  send_code(ReturnCode::CmdSuccess);
  // A fresh Transfer drops whatever an interrupted W or R left behind. From the phase change on,
  // the host's lines are data for write_data_line and not commands.
  transfer_ = Transfer{};
  transfer_.address = address;
  transfer_.count = count;
  phase_ = Phase::WriteData;
}

// Takes one line per call and tells data from checksum only by what has arrived so far. With 20
// lines of 45 bytes to a group, W of 1024 bytes runs as 900 bytes and a checksum, then lines of
// 45, 45 and 34 bytes and a second checksum.
void IspEngine::write_data_line(std::string_view line) {
  Transfer& t = transfer_;
  const std::uint32_t received = t.done + static_cast<std::uint32_t>(t.group.size());
  const bool checksum_due = t.lines == kLinesPerGroup || received >= t.count;
  if (!checksum_due) {
    const auto bytes = uu_decode_line(line);
    ++t.lines;
    // A line may not carry more than the bytes still due. This keeps the later copy inside the
    // SRAM range that cmd_write checked. The subtraction cannot wrap, because received is below
    // t.count whenever a data line is due.
    if (!bytes || bytes->empty() || bytes->size() > t.count - received) {
      // A malformed line: the group cannot be right. Its length is a guess; the checksum line
      // that ends the group gets RESEND.
      t.group_bad = true;
      // The zeros stand in for the lost bytes so that received keeps moving and the checksum line
      // is expected at the right place. With 124 bytes left and the first line bad, 45 are
      // assumed, and the checksum is still due after three lines.
      const std::uint32_t guess = static_cast<std::uint32_t>(kUuBytesPerLine);
      t.group.resize(t.group.size() + std::min(guess, t.count - received), 0);
      return;
    }
    t.group.insert(t.group.end(), bytes->begin(), bytes->end());
    return;
  }
  std::uint32_t sum = 0;
  for (const std::uint8_t b : t.group) sum += b;
  const auto sent = decimal(line);
  // t.done stays as it was on a mismatch, so the lines the host sends again fill the same
  // addresses.
  if (t.group_bad || !sent || *sent != sum) {
    t.group.clear();
    t.lines = 0;
    t.group_bad = false;
    send_line("RESEND");
    return;
  }
  // SRAM changes only here, once the checksum has matched. The group goes after the bytes of the
  // groups already accepted.
  std::copy(t.group.begin(), t.group.end(), ram_.begin() + (t.address - kRamBase) + t.done);
  t.done += static_cast<std::uint32_t>(t.group.size());
  t.group.clear();
  t.lines = 0;
  send_line("OK");
  if (t.done >= t.count) phase_ = Phase::Command;
}

void IspEngine::cmd_read(const std::vector<std::uint32_t>& args) {
  const std::uint32_t address = args[0], count = args[1];
  if (protected_read()) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  if (!check_word_transfer({address}, count)) return;
  // The range must lie wholly in one memory. Unlike W, R does not refuse the SRAM that the ROM
  // itself uses.
  if (!in_flash(address, count) && !in_ram(address, count)) {
    send_code(ReturnCode::AddrNotMapped);
    return;
  }
  send_code(ReturnCode::CmdSuccess);
  transfer_ = Transfer{};
  transfer_.address = address;
  transfer_.count = count;
  phase_ = Phase::ReadData;
  send_read_group();
}

// Sends the group that starts at t.done without moving t.done, so a second call repeats the same
// addresses. R of 1000 bytes gives a group of 900, then one of 100 in lines of 45, 45 and 10.
void IspEngine::send_read_group() {
  Transfer& t = transfer_;
  std::uint32_t at = t.done;
  std::uint32_t sum = 0;
  for (unsigned line = 0; line < kLinesPerGroup && at < t.count; ++line) {
    const std::uint32_t n = std::min<std::uint32_t>(kUuBytesPerLine, t.count - at);
    std::vector<std::uint8_t> bytes(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      bytes[i] = byte_at(t.address + at + i);
      sum += bytes[i];
    }
    send_line(uu_encode_line(bytes));
    at += n;
  }
  t.group_size = at - t.done;
  send_line(std::to_string(sum));
}

// Only OK moves the transfer past the group just sent. An empty line matches no branch, and the
// read goes on waiting for an answer.
void IspEngine::read_reply(std::string_view line) {
  Transfer& t = transfer_;
  if (line == "RESEND") {
    send_read_group();
  } else if (line == "OK") {
    t.done += t.group_size;
    if (t.done >= t.count) {
      phase_ = Phase::Command;
    } else {
      send_read_group();
    }
  } else if (!line.empty()) {
    phase_ = Phase::Command;  // not an answer to the data: the read is over
  }
}

void IspEngine::cmd_copy(const std::vector<std::uint32_t>& args) {
  const std::uint32_t dst = args[0], src = args[1], count = args[2];
  if (!unlocked_) {
    send_code(ReturnCode::CmdLocked);
    return;
  }
  if (full_protection() || (crp_ == CrpLevel::Crp1 && dst < kSectorSize)) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  if (dst % 256 != 0) {
    send_code(ReturnCode::DstAddrError);
    return;
  }
  if (src % 4 != 0) {
    send_code(ReturnCode::SrcAddrError);
    return;
  }
  if (!contains(kCopySizes, count)) {
    send_code(ReturnCode::CountError);
    return;
  }
  // This must come before the prepared check below, which relies on the sector numbers being in
  // range for its shifts.
  if (!in_flash(dst, count)) {
    send_code(ReturnCode::DstAddrNotMapped);
    return;
  }
  if (!in_ram(src, count)) {
    send_code(ReturnCode::SrcAddrNotMapped);
    return;
  }
  // A copy can straddle two sectors, because dst needs only 256-byte alignment. For 4096 bytes to
  // 0x1100 the last byte is at 0x20FF, so sectors 1 and 2 must both be prepared.
  for (std::uint32_t s = dst / kSectorSize; s <= (dst + count - 1) / kSectorSize; ++s) {
    if (!(prepared_ & (1u << s))) {
      send_code(ReturnCode::SectorNotPrepared);
      return;
    }
  }
  // For example, 0x3C copied over 0xF0 leaves 0x30, and 0xFF leaves any byte unchanged.
  for (std::uint32_t i = 0; i < count; ++i) flash_[dst + i] &= ram_[src - kRamBase + i];
  flash_changed_ = true;
  prepared_ = 0;
  send_code(ReturnCode::CmdSuccess);
}

void IspEngine::cmd_compare(const std::vector<std::uint32_t>& args) {
  const std::uint32_t a = args[0], b = args[1], count = args[2];
  if (protected_read()) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  if (!check_word_transfer({a, b}, count)) return;
  // Each range is tested on its own, so flash can be compared with SRAM, but neither range may run
  // from one memory into the other.
  auto mapped = [&](std::uint32_t address) {
    return in_flash(address, count) || in_ram(address, count);
  };
  if (!mapped(a) || !mapped(b)) {
    send_code(ReturnCode::AddrNotMapped);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (byte_at(a + i) != byte_at(b + i)) {
      send_code(ReturnCode::CompareError);
      // The number sent is a byte offset from both start addresses: ranges that first differ in
      // their sixth byte give 5.
      send_line(std::to_string(i));
      return;
    }
  }
  send_code(ReturnCode::CmdSuccess);
}

}  // namespace velmo::sim::isp
