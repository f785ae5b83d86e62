// The Simulator's memories as a debugger and a flash tool reach them, and the door's inputs to
// the board's parts: the EEPROM's bytes and fault, the pins, the serial line, the supply and the
// run's end.
#include <algorithm>
#include <stdexcept>

#include "board/board.h"
#include "board/wiring.h"
#include "core/machine.h"
#include "models/adc.h"
#include "models/uart.h"
#include "simulator/simulator.h"

namespace velmo::sim {

// ---- Memory ----

bool Simulator::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  // The machine is asked for the whole range first; the register path below runs only when it
  // declines. When that path fails at a later word, `out` already holds the bytes before it.
  if (machine_->read_memory(address, out)) return true;
  // Registers, a word at a time, each peeked once.
  std::optional<std::uint32_t> word;
  std::uint32_t word_address = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    // Four bytes from an address ending in 2 take two peeks: the upper half of the first word
    // (shifts 16 and 24), then the lower half of the next.
    if (!word || (a & ~3u) != word_address) {
      word_address = a & ~3u;
      word = board_->peek(word_address);
      if (!word) word = machine_->peek_scs(word_address);
      if (!word) return false;
    }
    out[i] = static_cast<std::uint8_t>(*word >> (8 * (a & 3u)));
  }
  return true;
}

bool Simulator::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // SRAM takes any address and length. Everything else is treated as registers, which take whole
  // aligned words only. The system control space that read_memory() falls back to is not tried
  // here.
  if (inside(address, bytes.size(), kSramBase, kSramSize)) {
    return machine_->write_memory(address, bytes);
  }
  if ((address & 3u) != 0 || bytes.size() % 4 != 0) return false;
  // Each word is peeked before the first is written, so a range that runs into an unknown address
  // is refused with no register changed.
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    if (!board_->peek(address + static_cast<std::uint32_t>(i))) return false;
  }
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Little-endian: 78 56 34 12 becomes 0x12345678. The top byte is widened first so that its
    // shift is done unsigned.
    const std::uint32_t value = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 |
                                static_cast<std::uint32_t>(bytes[i + 3]) << 24;
    (void)board_->write(address + static_cast<std::uint32_t>(i), value);
  }
  return true;
}

void Simulator::write_register(CoreReg reg, std::uint32_t value) {
  machine_->write_register(reg, value);
}

Refusal Simulator::write_eeprom(std::size_t address, std::span<const std::uint8_t> bytes) {
  Eeprom24xx::Memory& memory = board_->eeprom();
  // Comparing with the room left, after the address check, avoids a sum that could wrap. No bytes
  // at exactly the end are accepted.
  if (address > memory.size() || bytes.size() > memory.size() - address) {
    return "the EEPROM's bytes end at " + std::to_string(memory.size() - 1) + ": " +
           std::to_string(bytes.size()) + " bytes from " + std::to_string(address) + " run past it";
  }
  // The array changes before the save, so when the save fails the caller gets the error but the
  // board keeps the new bytes.
  std::copy(bytes.begin(), bytes.end(), memory.begin() + static_cast<std::ptrdiff_t>(address));
  // The file keeps what the part holds, as after one of its write cycles.
  if (std::string error = board_->save_eeprom(); !error.empty()) return error;
  return std::nullopt;
}

void Simulator::set_eeprom_fault(const I2cFault& fault) { board_->set_eeprom_fault(fault); }

bool Simulator::drive_pin(PinCode pin, std::optional<bool> level) {
  const int port = pin_port(pin);
  if (port < 0 || port > 3) return false;
  return board_->gpio(port).drive_input(pin_number(pin), level);
}

void Simulator::send_serial(std::span<const std::uint8_t> bytes) { send_serial_at(now(), bytes); }

void Simulator::send_serial_at(Ticks at, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // A tick already past is moved up to the present, so a replay that stands slightly beyond a
  // logged tick still delivers the bytes.
  board_->device<Uart>("uart").receive(std::max(at, now()), bytes);
}

Refusal Simulator::set_analog_input(unsigned channel, const AnalogInput& input) {
  if (channel >= Adc::kChannels) {
    return "the ADC has inputs AD0 to AD" + std::to_string(Adc::kChannels - 1) + ", not AD" +
           std::to_string(channel);
  }
  // Both refusals come before the converter is touched, so a refused input leaves the old one in
  // place. The constructor turns the same message into an exception.
  if (Refusal why = AnalogInput::invalid(input.points())) return why;
  (void)board_->device<Adc>("adc").set_input(channel, input);
  return std::nullopt;
}

bool Simulator::erase_flash(std::uint32_t address, std::uint32_t size) {
  // The range check also bounds the buffer below: `size` comes from the caller and would otherwise
  // decide how much host memory is allocated.
  if (!inside(address, size, kFlashBase, kFlashSize)) return false;
  const std::vector<std::uint8_t> erased(size, 0xFF);
  return machine_->write_memory(address, erased, true);
}

bool Simulator::program_flash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!inside(address, bytes.size(), kFlashBase, kFlashSize)) return false;
  return machine_->write_memory(address, bytes, true);
}

std::vector<std::uint8_t> Simulator::memory(std::uint32_t address, std::size_t size) const {
  std::vector<std::uint8_t> bytes(size);
  // Unlike read_memory(), this has no fallback to registers: a peripheral address throws.
  if (!machine_->read_memory(address, bytes)) {
    throw std::invalid_argument("the range at " + std::to_string(address) + " of " +
                                std::to_string(size) + " bytes is not in flash or SRAM");
  }
  return bytes;
}

std::vector<std::uint8_t> Simulator::memory(std::string_view symbol) const {
  const Symbol& s = image_.symbols().at(symbol);
  // The length is the symbol's own size, whereas read_u32() and read_u8() take 4 bytes and 1 byte
  // at its address whatever that size is.
  return memory(s.address, s.size);
}

std::uint32_t Simulator::address_of(std::string_view symbol) const {
  return image_.symbols().at(symbol).address;
}

std::uint32_t Simulator::read_u32(std::string_view symbol) const {
  const std::vector<std::uint8_t> b = memory(address_of(symbol), 4);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::uint8_t Simulator::read_u8(std::string_view symbol) const {
  return memory(address_of(symbol), 1)[0];
}

// ---- Supply and the run's end ----

void Simulator::power_cut(std::uint64_t seed) {
  // With `dead_` set, run() answers NotStarted without running the machine, until a reset() that
  // the boot ROM does not refuse clears it.
  board_->power_cut(seed);
  dead_ = true;  // nothing runs without a supply: the next reset powers the board again
}

Refusal Simulator::finish() {
  // The board finishes first, since the error looked at next is the one standing after that. If
  // the second save succeeds, the earlier failure is not reported.
  board_->finish();
  if (board_->eeprom_save_error().empty()) return std::nullopt;
  // The last save failed: the part's contents are offered to the file once more.
  if (std::string error = board_->save_eeprom(); !error.empty()) return error;
  return std::nullopt;
}

}  // namespace velmo::sim
