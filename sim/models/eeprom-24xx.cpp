#include "models/eeprom-24xx.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace velmo::sim {

EepromFault parse_eeprom_fault(std::string_view text) {
  using Kind = EepromFault::Kind;
  if (text == "absent") return {Kind::Absent, 0};
  if (text == "nack-word") return {Kind::NackWord, 0};
  if (text == "nack-data") return {Kind::NackData, 0};
  constexpr std::string_view kBusy = "busy:";
  if (text.starts_with(kBusy)) {
    const std::string_view count = text.substr(kBusy.size());
    unsigned k = 0;
    const auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), k);
    if (!count.empty() && error == std::errc{} && end == count.data() + count.size()) {
      return {Kind::Busy, k};
    }
  }
  throw std::invalid_argument("invalid EEPROM fault \"" + std::string(text) +
                              "\": expected absent, nack-word, nack-data or busy:K (K a count)");
}

Eeprom24xx::Eeprom24xx(Scheduler& scheduler, Diagnostics& diagnostics, std::filesystem::path file,
                       EepromFault fault)
    : scheduler_(scheduler), diagnostics_(diagnostics), file_(std::move(file)), fault_(fault) {
  memory_.fill(0xFF);
  if (file_.empty()) return;
  std::error_code error;
  // A link is followed once, here: the contents are saved to the file it names, and the link stays.
  if (std::filesystem::is_symlink(file_, error)) {
    std::filesystem::path target = std::filesystem::canonical(file_, error);
    if (error) throw std::runtime_error("EEPROM file " + file_.string() + " is a link to nothing");
    file_ = std::move(target);
  }
  const bool exists = std::filesystem::exists(file_, error);
  if (!exists) {
    if (!save()) throw std::runtime_error("cannot create EEPROM file " + file_.string());
    return;
  }
  const auto size = std::filesystem::file_size(file_, error);
  if (error) throw std::runtime_error("cannot read EEPROM file " + file_.string());
  if (size != kSize) {
    throw std::runtime_error("EEPROM file " + file_.string() + " is not " + std::to_string(kSize) +
                             " bytes long (it has " + std::to_string(size) + ")");
  }
  std::ifstream in(file_, std::ios::binary);
  in.read(reinterpret_cast<char*>(memory_.data()), kSize);
  if (!in) throw std::runtime_error("cannot read EEPROM file " + file_.string());
  // Refused now rather than found out at the first write: a file the user may not change, or a
  // folder in which its new contents cannot be put.
  const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
  if (::access(file_.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) {
    throw std::runtime_error("EEPROM file " + file_.string() + " cannot be written");
  }
}

// Written to a temporary file and renamed over the old one, so that an interrupted run never
// leaves a file of the wrong size.
bool Eeprom24xx::save() const {
  if (file_.empty()) return true;
  std::filesystem::path temporary = file_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory_.data()), kSize);
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, file_, error);
  return !error;
}

bool Eeprom24xx::fault_blocks_address() {
  ++addresses_seen_;
  switch (fault_.kind) {
    case EepromFault::Kind::Absent:
      return true;
    case EepromFault::Kind::Busy:
      return addresses_seen_ <= fault_.busy_addresses;
    default:
      return false;
  }
}

void Eeprom24xx::start() {
  if (busy()) {
    phase_ = Phase::Ignoring;  // deaf until the write cycle ends
    return;
  }
  // A START in the middle of a write (no STOP) abandons the bytes latched so far.
  page_buffer_.fill(std::nullopt);
  page_dirty_ = false;
  phase_ = Phase::Address;
}

bool Eeprom24xx::address(std::uint8_t address7, bool read) {
  if (phase_ != Phase::Address || address7 != kAddress) {
    phase_ = Phase::Ignoring;
    return false;
  }
  if (fault_blocks_address()) {
    phase_ = Phase::Ignoring;
    return false;
  }
  phase_ = read ? Phase::Reading : Phase::WordAddress;
  return true;
}

bool Eeprom24xx::write(std::uint8_t byte) {
  switch (phase_) {
    case Phase::WordAddress:
      if (fault_.kind == EepromFault::Kind::NackWord) {
        phase_ = Phase::Ignoring;
        return false;
      }
      counter_ = byte;
      phase_ = Phase::Writing;
      return true;
    case Phase::Writing: {
      if (fault_.kind == EepromFault::Kind::NackData) {
        page_buffer_.fill(std::nullopt);
        page_dirty_ = false;
        phase_ = Phase::Ignoring;
        return false;
      }
      page_buffer_[counter_] = byte;
      page_dirty_ = true;
      // The address wraps within its page: the 17th byte overwrites the first.
      counter_ = static_cast<std::uint8_t>((counter_ & ~(kPageSize - 1)) |
                                           ((counter_ + 1) & (kPageSize - 1)));
      return true;
    }
    default:
      return false;
  }
}

std::uint8_t Eeprom24xx::read(bool master_acks) {
  if (phase_ != Phase::Reading) return 0xFF;  // not driving SDA
  const std::uint8_t byte = memory_[counter_];
  counter_ = static_cast<std::uint8_t>(counter_ + 1);  // wraps over the whole array
  if (!master_acks) phase_ = Phase::Ignoring;          // the master ends the read
  return byte;
}

void Eeprom24xx::stop() {
  if (phase_ == Phase::Writing && page_dirty_) {
    write_cycle_ = scheduler_.schedule_in(kWriteCycle, [this] { finish_write_cycle(); });
  }
  phase_ = Phase::Idle;
}

void Eeprom24xx::finish_write_cycle() {
  for (std::size_t i = 0; i < kSize; ++i) {
    if (page_buffer_[i]) memory_[i] = *page_buffer_[i];
  }
  page_buffer_.fill(std::nullopt);
  page_dirty_ = false;
  write_cycle_.reset();
  ++write_cycles_;
  if (!save()) {
    save_error_ = "cannot write EEPROM file " + file_.string();
    diagnostics_.report(Severity::Note, "eeprom", save_error_);
  }
}

void Eeprom24xx::finish() {
  if (write_cycle_) {
    scheduler_.cancel(*write_cycle_);
    finish_write_cycle();
  }
}

void Eeprom24xx::board_reset() {
  finish();
  phase_ = Phase::Idle;
  addresses_seen_ = 0;
}

}  // namespace velmo::sim
