#pragma once
// The LPC1343 boot ROM in UART ISP mode: bytes from the host in, bytes to the host out, over the
// chip's flash and SRAM. No transport here: feed() what the host sent, take_output() what the ROM
// answers (the pseudo-terminal is host/pseudo-terminal.h).
//
// What it rests on (UM10375 §21, and the exchange a flash tool such as lpc21isp makes):
//   - Synchronisation: '?' is answered "Synchronized"; the host's "Synchronized" line is echoed
//     and answered "OK" (another line sends the ROM back to waiting for '?'); the crystal
//     frequency line is echoed and answered "OK" (the LPC13xx runs ISP from its RC oscillator
//     and does not use it).
//   - Commands, answered with a return code of UM Table 333 on a line of their own: U 23130
//     (unlock C, E and G), A (echo), B (baud rate: accepted, a pseudo-terminal has none), J (part
//     ID 0x3D00002B), K (boot code version 5.2), N (device serial number), P (prepare), E
//     (erase), I (blank check), W (write to RAM), R (read memory), C (copy RAM to flash), M
//     (compare), G (go). A line of another letter is INVALID_COMMAND; missing, extra or
//     non-decimal parameters are PARAM_ERROR.
//   - Flash: 8 sectors of 4 KB; C copies 256, 512, 1024 or 4096 bytes to a 256-byte boundary of
//     sectors prepared with P, and a successful C or E unprepares every sector. Programming only
//     clears bits, as flash cells do: a byte programmed over one that is not erased becomes the
//     AND of the two. The ROM writes the bytes as they come, vector word 7 included: it does not
//     compute the vector checksum; the reset after the session decides whether the image runs.
//   - W and R data: UU-encoded lines (isp/uu-codec.h), a decimal checksum line (the sum of the
//     raw bytes) after every 20 lines and after the last; W answers OK or RESEND per group and
//     keeps only the groups it answered OK; R waits for the host's OK (next group) or RESEND.
//   - The ROM's own SRAM, which W refuses with ADDR_NOT_MAPPED (the manual lists no code for it;
//     this one says the range is not the host's to use): 0x1000017C-0x1000025B, the ISP
//     commands' variables, and the top 288 bytes, 0x10001EE0-0x10001FFF, the ISP stack (256
//     bytes below RAM top - 32) and the flash programming area (the top 32 bytes) (UM §21.8.8).
//   - Code read protection, as core/crp.h sets out, read from the flash at the reset that entered
//     ISP: a refused command answers CODE_READ_PROTECTION_ENABLED.
//
// Choices where the manual says nothing (assumptions, made to match what flash tools expect):
//   - Echo (on by default) sends back every character of a line; the line's end, whether the host
//     sent CR, LF or CR LF, is echoed as CR LF. The '?' of the synchronisation is not echoed.
//   - K sends the minor number (2) on the first line and the major (5) on the second.
//   - G answers 0 and ends the session at any word-aligned address in flash or SRAM with T; the
//     board is then reset and starts from its vector table (what the ROM itself does for G 0 T
//     on a Cortex-M is not documented). A, ARM state, is PARAM_ERROR: the core has none.
//   - R and M read the flash as it stands in the first 512 bytes too, where the chip shows the
//     boot ROM's vectors; I reports sector 0 as not blank (offset 0, word 0), as the manual says
//     it always does, because those vectors are mapped there.
//   - N gives the stand-in serial number 1, 2, 3, 4 (the real one is per chip).
//   - XON and XOFF (0x11, 0x13) are flow control, never data, and are dropped; ESC (0x1B) ends a
//     W or R under way and discards the line being typed.
//   - The host's OK and RESEND lines after R data are not echoed.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crp.h"

namespace velmo::sim::isp {

// UM10375 Table 333.
enum class ReturnCode : std::uint8_t {
  CmdSuccess = 0,
  InvalidCommand = 1,
  SrcAddrError = 2,
  DstAddrError = 3,
  SrcAddrNotMapped = 4,
  DstAddrNotMapped = 5,
  CountError = 6,
  InvalidSector = 7,
  SectorNotBlank = 8,
  SectorNotPrepared = 9,
  CompareError = 10,
  Busy = 11,
  ParamError = 12,
  AddrError = 13,
  AddrNotMapped = 14,
  CmdLocked = 15,
  InvalidCode = 16,
  InvalidBaudRate = 17,
  InvalidStopBit = 18,
  CodeReadProtectionEnabled = 19,
};

class IspEngine {
 public:
  static constexpr std::uint32_t kFlashSize = 0x8000;
  static constexpr std::uint32_t kSectorSize = 0x1000;
  static constexpr std::uint32_t kSectors = kFlashSize / kSectorSize;
  static constexpr std::uint32_t kRamBase = 0x10000000;
  static constexpr std::uint32_t kRamSize = 0x2000;
  static constexpr std::uint32_t kPartId = 0x3D00002B;  // LPC1343 (UM Table 329)
  static constexpr std::uint32_t kUnlockCode = 23130;
  static constexpr std::uint32_t kCrp1LowestWrite = 0x10000300;
  // SRAM that the boot ROM itself uses in ISP (UM §21.8.8): [first, last].
  static constexpr std::uint32_t kRomVariablesFirst = 0x1000017C;
  static constexpr std::uint32_t kRomVariablesLast = 0x1000025B;
  static constexpr std::uint32_t kRomStackFirst = kRamBase + kRamSize - 32 - 256;
  static constexpr std::uint32_t kRomStackLast = kRamBase + kRamSize - 1;

  // `flash`: the chip's flash as the reset found it (kFlashSize bytes; shorter is padded with
  // erased bytes, longer is cut). The protection level is read from it.
  explicit IspEngine(std::span<const std::uint8_t> flash);

  // Bytes from the host.
  void feed(std::string_view bytes);
  // What the ROM has sent since the last call.
  std::string take_output();

  // G was accepted: the host asked the chip to run from this address.
  std::optional<std::uint32_t> go_address() const { return go_; }
  bool synchronized() const { return phase_ != Phase::Autobaud && phase_ != Phase::SyncLine; }
  CrpLevel crp_level() const { return crp_; }
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  std::span<const std::uint8_t> ram() const { return ram_; }
  bool flash_changed() const { return flash_changed_; }

 private:
  enum class Phase : std::uint8_t {
    Autobaud,
    SyncLine,
    Frequency,
    Command,
    WriteData,
    ReadData,
    Gone
  };

  void take(char c);
  void end_of_line();
  void send(std::string_view text) { out_ += text; }
  void send_line(std::string_view text);
  void send_code(ReturnCode code);
  void command(std::string_view line);
  // The command's parameters as numbers; nullopt, with the return code sent, when one is not.
  std::optional<std::vector<std::uint32_t>> parameters(const std::vector<std::string_view>& words);
  void write_data_line(std::string_view line);
  void read_reply(std::string_view line);
  void send_read_group();

  // The commands; each answers for itself.
  void cmd_identify(char letter);  // J (part ID), K (boot code version), N (serial number)
  void cmd_unlock(const std::vector<std::uint32_t>& args);
  void cmd_echo(const std::vector<std::uint32_t>& args);
  void cmd_baud(const std::vector<std::uint32_t>& args);
  void cmd_prepare(const std::vector<std::uint32_t>& args);
  void cmd_erase(const std::vector<std::uint32_t>& args);
  void cmd_blank_check(const std::vector<std::uint32_t>& args);
  void cmd_write(const std::vector<std::uint32_t>& args);
  void cmd_read(const std::vector<std::uint32_t>& args);
  void cmd_copy(const std::vector<std::uint32_t>& args);
  void cmd_compare(const std::vector<std::uint32_t>& args);
  void cmd_go(std::uint32_t address, std::string_view mode);

  // The checks several commands share; false, with the return code sent, when one fails: a
  // sector range, and the word-aligned addresses and whole-word count of W, R and M.
  bool check_sectors(std::uint32_t first, std::uint32_t last);
  bool check_word_transfer(std::initializer_list<std::uint32_t> addresses, std::uint32_t count);
  bool in_flash(std::uint32_t address, std::uint32_t size) const;
  bool in_ram(std::uint32_t address, std::uint32_t size) const;
  bool touches_rom_ram(std::uint32_t address, std::uint32_t size) const;
  // A byte of flash or SRAM; the address must be in one of them.
  std::uint8_t byte_at(std::uint32_t address) const;
  bool protected_read() const;   // R, M, I and G refused
  bool full_protection() const;  // CRP2 and CRP3: W and C refused too

  std::vector<std::uint8_t> flash_;
  std::vector<std::uint8_t> ram_;
  CrpLevel crp_;
  bool flash_changed_ = false;

  Phase phase_ = Phase::Autobaud;
  std::string out_;
  std::string line_;
  bool after_cr_ = false;  // the last character ended a line with CR: an LF next belongs to it
  bool echo_ = true;
  bool unlocked_ = false;
  std::uint32_t prepared_ = 0;  // one bit per sector
  std::optional<std::uint32_t> go_;

  // A W or R under way.
  struct Transfer {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::uint32_t done = 0;           // bytes of the groups finished
    std::vector<std::uint8_t> group;  // W: the bytes of the group being received
    unsigned lines = 0;               // W: lines of the group so far
    bool group_bad = false;           // W: a line of the group was malformed
    std::uint32_t group_size = 0;     // R: bytes in the group just sent
  } transfer_;
};

}  // namespace velmo::sim::isp
