/*
 * Follows an I2C transfer as a state machine: start() arms it, address() chooses between reading
 * and taking a word address, and write(), read() and stop() act on the phase the earlier calls
 * left. Written bytes wait in a page buffer, and stop() schedules the event that copies them to
 * the array. finish(), board_reset() and power_cut() settle a pending cycle early.
 */
#include "models/eeprom-24xx.h"

#include <algorithm>

namespace velmo::sim {

Eeprom24xx::Eeprom24xx(Scheduler& scheduler, std::optional<Memory> contents)
    : scheduler_(&scheduler) {
  memory_.fill(0xFF);
  if (contents) memory_ = *contents;
}

void Eeprom24xx::drop_page() {
  page_buffer_.fill(std::nullopt);
  page_dirty_ = false;
}

void Eeprom24xx::start() {
  if (busy()) {
    phase_ = Phase::Ignoring;  // deaf until the write cycle ends
    return;
  }
  drop_page();  // a START in the middle of a write (no STOP) abandons the bytes latched so far
  phase_ = Phase::Address;
}

bool Eeprom24xx::address(std::uint8_t address7, bool read) {
  if (phase_ != Phase::Address || address7 != kAddress) {
    phase_ = Phase::Ignoring;
    return false;
  }
  phase_ = read ? Phase::Reading : Phase::WordAddress;
  return true;
}

bool Eeprom24xx::write(std::uint8_t byte) {
  switch (phase_) {
    case Phase::WordAddress:
      // The counter survives a new START, so a master can send this byte, restart with the read
      // bit and read from here.
      counter_ = byte;
      phase_ = Phase::Writing;
      return true;
    case Phase::Writing:
      page_buffer_[counter_] = byte;
      page_dirty_ = true;
      // The address wraps within its page: the ninth byte overwrites the first.
      counter_ = static_cast<std::uint8_t>((counter_ & ~(kPageSize - 1)) |
                                           ((counter_ + 1) & (kPageSize - 1)));
      return true;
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
  // A STOP straight after the word address stores nothing and starts no cycle; the counter just
  // stays set.
  if (phase_ == Phase::Writing && page_dirty_) {
    write_cycle_ = scheduler_->schedule_in(kWriteCycle, [this] { finish_write_cycle(); });
    write_cycle_began_ = scheduler_->now();
  }
  phase_ = Phase::Idle;
}

void Eeprom24xx::finish_write_cycle() {
  for (std::size_t i = 0; i < kSize; ++i) {
    if (page_buffer_[i]) memory_[i] = *page_buffer_[i];
  }
  drop_page();
  // Cleared before on_stored runs, so busy() is already false inside the callback.
  write_cycle_.reset();
  ++write_cycles_;
  if (on_stored) on_stored(memory_);
}

void Eeprom24xx::finish() {
  if (write_cycle_) {
    scheduler_->cancel(*write_cycle_);
    finish_write_cycle();
  }
}

void Eeprom24xx::power_cut(std::uint64_t seed) {
  if (write_cycle_) {
    scheduler_->cancel(*write_cycle_);
    write_cycle_.reset();
    const Ticks spent = std::min(scheduler_->now() - write_cycle_began_, kWriteCycle);
    std::uint64_t state = seed;
    const auto next = [&state] {  // SplitMix64: the same bits on every host
      std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      return z ^ (z >> 31);
    };
    for (std::size_t i = 0; i < kSize; ++i) {
      if (!page_buffer_[i]) continue;
      const std::uint8_t changing = memory_[i] ^ *page_buffer_[i];
      std::uint8_t changed = 0;
      for (int bit = 0; bit < 8; ++bit) {
        // The draw lies in 0 to kWriteCycle - 1, so a cut at time 0 changes no bit and one at the
        // full time changes them all. With old 0xFF and new 0x0F, changing is 0xF0 and only bits 4
        // to 7 draw.
        if ((changing >> bit) & 1u && next() % kWriteCycle < spent) {
          changed |= static_cast<std::uint8_t>(1u << bit);
        }
      }
      memory_[i] ^= changed;
    }
    if (on_stored) on_stored(memory_);
  }
  drop_page();
  phase_ = Phase::Idle;
}

void Eeprom24xx::board_reset() {
  finish();
  phase_ = Phase::Idle;
}

}  // namespace velmo::sim
