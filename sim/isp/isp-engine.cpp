/*
 * Plays the boot loader's side of the ISP dialogue over a byte stream. Bytes fed in are gathered
 * into lines, and phase_ decides what a finished line means: synchronisation, the frequency, a
 * command, or data of a running write or read. Commands are split into words, their parameters
 * checked, and then dispatched by letter. Replies and echo gather in out_ until the caller takes
 * them. Once a go command succeeds, the phase is Gone and further input is ignored.
 */
#include "isp/isp-engine.h"

#include <algorithm>
#include <charconv>

#include "isp/command-fields.h"

namespace velmo::sim::isp {
namespace {

constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;
constexpr char kEsc = 0x1B;
constexpr std::uint32_t kBootVersionMajor = 5;  // LPC1343: boot code 5.2 (UM Table 311)
constexpr std::uint32_t kBootVersionMinor = 2;
constexpr std::uint32_t kSerialNumber[4] = {1, 2, 3, 4};
constexpr std::uint32_t kBaudRates[] = {9600, 19200, 38400, 57600, 115200};

// The words are views into `line`, so they are valid only as long as its text is. Runs of blanks
// count as one separator, and a blank line gives no words.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t begin = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

// [address, address + size) inside [base, base + limit), without overflow.
bool inside(std::uint32_t address, std::uint32_t size, std::uint32_t base, std::uint32_t limit) {
  // Subtracting instead of adding keeps a large size from wrapping. With base 0x1000 and limit
  // 0x100, address 0x10FC leaves 4 bytes: size 4 fits, size 5 does not.
  return address >= base && address - base <= limit && size <= limit - (address - base);
}

}  // namespace

IspEngine::IspEngine(std::span<const std::uint8_t> flash)
    : flash_(kFlashSize, 0xFF), ram_(kRamSize, 0) {
  // A short image leaves the rest erased (0xFF), and one longer than the flash is cut. The
  // protection level is read from this copy, so the copy comes first.
  std::copy_n(flash.begin(), std::min<std::size_t>(flash.size(), kFlashSize), flash_.begin());
  crp_ = crp_level_of_flash(flash_);
}

std::string IspEngine::take_output() {
  std::string out;
  // The swap leaves out_ empty, so each reply is handed out once.
  out.swap(out_);
  return out;
}

void IspEngine::send_line(std::string_view text) {
  out_ += text;
  out_ += "\r\n";
}

void IspEngine::send_code(ReturnCode code) {
  send_line(std::to_string(static_cast<unsigned>(code)));
}

void IspEngine::feed(std::string_view bytes) {
  for (const char c : bytes) take(c);
}

void IspEngine::take(char c) {
  // Flow control characters are dropped in every phase and never become part of a line.
  if (phase_ == Phase::Gone || c == kXon || c == kXoff) return;
  if (phase_ == Phase::Autobaud) {
    if (c == '?') {
      send_line("Synchronized");
      phase_ = Phase::SyncLine;
      line_.clear();
    }
    return;
  }
  // Escape drops the line typed so far and ends a data transfer, but leaves the synchronisation
  // phases where they are.
  if (c == kEsc) {
    line_.clear();
    after_cr_ = false;
    if (phase_ == Phase::WriteData || phase_ == Phase::ReadData) phase_ = Phase::Command;
    return;
  }
  if (c == '\n' && after_cr_) {  // the LF of a CR LF: already ended and echoed
    after_cr_ = false;
    return;
  }
  // Remembered so that CR LF ends one line, not two; a lone LF still ends a line.
  after_cr_ = c == '\r';
  if (c == '\r' || c == '\n') {
    end_of_line();
    return;
  }
  if (phase_ == Phase::SyncLine && c == '?' && line_.empty()) {
    send_line("Synchronized");  // the host is still asking: answer again
    return;
  }
  // No line the ROM takes is long; a longer one is kept short and refused as it stands.
  if (line_.size() < 256) line_ += c;
  if (echo_ && phase_ != Phase::ReadData) out_ += c;
}

void IspEngine::end_of_line() {
  // The line is moved out first because command() works on views into it, while line_ must be
  // empty for the next input.
  const std::string line = std::move(line_);
  line_.clear();
  if (echo_ && phase_ != Phase::ReadData) send("\r\n");
  switch (phase_) {
    case Phase::SyncLine:
      if (line.empty()) return;
      if (line == "Synchronized") {
        send_line("OK");
        phase_ = Phase::Frequency;
      } else {
        // Any other answer starts over in silence: the host has to send '?' again.
        phase_ = Phase::Autobaud;
      }
      return;
    case Phase::Frequency:
      if (line.empty()) return;
      // Any line that is not empty is accepted as the frequency; its value is not used.
      send_line("OK");
      phase_ = Phase::Command;
      return;
    case Phase::Command:
      if (!line.empty()) command(line);
      return;
    case Phase::WriteData:
      write_data_line(line);
      return;
    case Phase::ReadData:
      read_reply(line);
      return;
    case Phase::Autobaud:
    case Phase::Gone:
      return;
  }
}

// ---- Memory ----

bool IspEngine::in_flash(std::uint32_t address, std::uint32_t size) const {
  return inside(address, size, 0, kFlashSize);
}

bool IspEngine::in_ram(std::uint32_t address, std::uint32_t size) const {
  return inside(address, size, kRamBase, kRamSize);
}

bool IspEngine::touches_rom_ram(std::uint32_t address, std::uint32_t size) const {
  // Both ends are inclusive: address 0x100 with size 4 gives a last byte of 0x103. For size 0 this
  // is no real end, which is why the result also asks for size != 0.
  const std::uint32_t last = address + size - 1;
  auto overlaps = [&](std::uint32_t first, std::uint32_t end) {
    return address <= end && last >= first;
  };
  return size != 0 && (overlaps(kRomVariablesFirst, kRomVariablesLast) ||
                       overlaps(kRomStackFirst, kRomStackLast));
}

// Does no range check: the address must already have passed in_flash or in_ram.
std::uint8_t IspEngine::byte_at(std::uint32_t address) const {
  if (address >= kRamBase) return ram_[address - kRamBase];
  return flash_[address];
}

bool IspEngine::protected_read() const {
  return crp_ == CrpLevel::Crp1 || crp_ == CrpLevel::Crp2 || crp_ == CrpLevel::Crp3;
}

bool IspEngine::full_protection() const { return crp_ == CrpLevel::Crp2 || crp_ == CrpLevel::Crp3; }

// ---- Commands ----

std::optional<std::vector<std::uint32_t>> IspEngine::parameters(
    const std::vector<std::string_view>& words) {
  const char letter = words[0][0];
  // G's last parameter is a letter; every other parameter is a decimal number.
  std::vector<std::uint32_t> args;
  // For "G 256 T" only the word 256 is parsed, so args holds one number and the caller reads the
  // mode from the words itself.
  const std::size_t numeric = letter == 'G' && words.size() == 3 ? 2 : words.size();
  for (std::size_t i = 1; i < numeric; ++i) {
    const auto value = decimal(words[i]);
    if (!value) {
      // An unknown letter outranks a bad number: "X abc" answers InvalidCommand, "P abc"
      // ParamError.
      send_code(std::string_view("UABJKNPEIWRCMG").find(letter) == std::string_view::npos
                    ? ReturnCode::InvalidCommand
                    : ReturnCode::ParamError);
      return std::nullopt;
    }
    args.push_back(*value);
  }
  return args;
}

void IspEngine::cmd_identify(char letter) {
  send_code(ReturnCode::CmdSuccess);
  if (letter == 'J') {
    send_line(std::to_string(kPartId));
  } else if (letter == 'K') {
    // The minor number goes out first, so the host reads 2, then 5.
    send_line(std::to_string(kBootVersionMinor));
    send_line(std::to_string(kBootVersionMajor));
  } else {
    for (const std::uint32_t word : kSerialNumber) send_line(std::to_string(word));
  }
}

void IspEngine::command(std::string_view line) {
  const std::vector<std::string_view> words = split(line);
  if (words.empty()) return;
  if (words[0].size() != 1) {
    send_code(ReturnCode::InvalidCommand);
    return;
  }
  const char letter = words[0][0];
  const std::optional<std::vector<std::uint32_t>> parsed = parameters(words);
  if (!parsed) return;
  const std::vector<std::uint32_t>& args = *parsed;
  // Sends the error itself when the count is off, so a caller that gets true only has to stop.
  const auto wrong_count = [&](std::size_t count) {
    if (args.size() == count) return false;
    send_code(ReturnCode::ParamError);
    return true;
  };
  if (letter == 'J' || letter == 'K' || letter == 'N') {
    if (!wrong_count(0)) cmd_identify(letter);
    return;
  }
  if (letter == 'G') {
    // G's mode is a word of its own after the address.
    if (words.size() != 3) {
      send_code(ReturnCode::ParamError);
    } else if (!wrong_count(1)) {
      cmd_go(args[0], words[2]);
    }
    return;
  }
  using Handler = void (IspEngine::*)(const std::vector<std::uint32_t>&);
  struct NumberCommand {
    char letter;
    std::size_t count;  // of its numbers
    Handler handler;
  };
  static constexpr NumberCommand kNumberCommands[] = {
      {'U', 1, &IspEngine::cmd_unlock}, {'A', 1, &IspEngine::cmd_echo},
      {'B', 2, &IspEngine::cmd_baud},   {'P', 2, &IspEngine::cmd_prepare},
      {'E', 2, &IspEngine::cmd_erase},  {'I', 2, &IspEngine::cmd_blank_check},
      {'W', 2, &IspEngine::cmd_write},  {'R', 2, &IspEngine::cmd_read},
      {'C', 3, &IspEngine::cmd_copy},   {'M', 3, &IspEngine::cmd_compare},
  };
  for (const NumberCommand& c : kNumberCommands) {
    if (c.letter != letter) continue;
    // The handlers index args without looking at its size; this check is what makes that valid.
    if (!wrong_count(c.count)) (this->*c.handler)(args);
    return;
  }
  send_code(ReturnCode::InvalidCommand);
}

void IspEngine::cmd_unlock(const std::vector<std::uint32_t>& args) {
  if (args[0] != kUnlockCode) {
    send_code(ReturnCode::InvalidCode);
    return;
  }
  // Nothing here locks again: a wrong code sent later is refused but leaves the engine unlocked.
  unlocked_ = true;
  send_code(ReturnCode::CmdSuccess);
}

void IspEngine::cmd_echo(const std::vector<std::uint32_t>& args) {
  if (args[0] > 1) {
    send_code(ReturnCode::ParamError);
    return;
  }
  // Takes effect from the next character on; the command's own line was already echoed under the
  // old setting.
  echo_ = args[0] == 1;
  send_code(ReturnCode::CmdSuccess);
}

void IspEngine::cmd_baud(const std::vector<std::uint32_t>& args) {
  // The rate and stop bits are only checked; no state changes. The rate is judged first, so if
  // both are bad the answer is InvalidBaudRate.
  if (!contains(kBaudRates, args[0])) {
    send_code(ReturnCode::InvalidBaudRate);
  } else if (args[1] != 1 && args[1] != 2) {
    send_code(ReturnCode::InvalidStopBit);
  } else {
    send_code(ReturnCode::CmdSuccess);
  }
}

void IspEngine::cmd_go(std::uint32_t address, std::string_view mode) {
  // The order of the checks decides which code the host sees when several fail: lock, read
  // protection, mode, alignment, then mapping.
  if (!unlocked_) {
    send_code(ReturnCode::CmdLocked);
    return;
  }
  if (protected_read()) {
    send_code(ReturnCode::CodeReadProtectionEnabled);
    return;
  }
  if (mode != "T") {
    send_code(ReturnCode::ParamError);
    return;
  }
  if (address % 4 != 0) {
    send_code(ReturnCode::AddrError);
    return;
  }
  // The whole 4-byte word at the address must lie in one memory, not just its first byte.
  if (!in_flash(address, 4) && !in_ram(address, 4)) {
    send_code(ReturnCode::AddrNotMapped);
    return;
  }
  // The success code is queued before the phase changes; from then on take() drops all input,
  // while the queued reply can still be collected.
  send_code(ReturnCode::CmdSuccess);
  go_ = address;
  phase_ = Phase::Gone;
}

}  // namespace velmo::sim::isp
