// Serial EEPROM at I2C device address 0x50 with one-byte word addresses: single-byte writes and
// random reads, each preceded by acknowledge polling. A byte the device does not acknowledge is
// fatal: the transfer ends with a STOP, then the error code goes to error_set. So is a START that
// never comes (a bus held low), which i2c_start abandons itself.
#include "devices/eeprom-i2c.h"

#include <cstdint>

#include "bus/i2c-hw.h"
#include "lib/error.h"

namespace {

constexpr std::uint32_t BUS_KHZ = 100;
constexpr std::uint8_t ADDR_WRITE = 0xA0;  // device address 0x50, write
constexpr std::uint8_t ADDR_READ = 0xA1;   // device address 0x50, read
// While it stores a byte the device ignores its address; 1001 attempts of two 1 ms waits each
// give it a few seconds.
constexpr int READY_POLL_ATTEMPTS = 1001;

// The EEPROM's bus rate, put back before every transfer whatever another bus user set.
std::uint16_t saved_config;

// Waits until the device acknowledges its address. Gives up silently: the transfer that follows
// then meets the same silence and reports ERR_ADDR_NACK. A START that never came means a bus held
// low, not a device busy storing a byte: the poll ends at once, and the transfer's own START
// meets the same bus.
void poll_ack() {
  i2c_set_config(saved_config);
  for (int attempt = 0; attempt < READY_POLL_ATTEMPTS; ++attempt) {
    if (i2c_start() != 0) return;
    const std::uint8_t nack = i2c_write(ADDR_WRITE);
    i2c_stop();
    if (nack != 1) return;
  }
}

// The STOP comes first, so the bus is free before the error callback takes over.
void fail(std::uint8_t code) {
  i2c_stop();
  error_set(code);
}

// A START (or repeated START) that never came: i2c_start has already abandoned the transfer, so
// there is nothing to stop. The address byte could not be sent, which the LED shows as a device
// that does not acknowledge its address (ERR_ADDR_NACK, code 1): the codes are the ones the
// blinker has, and a held bus is seen as a device that does not answer.
void fail_start() { error_set(ERR_ADDR_NACK); }

}  // namespace

void eeprom_init() {
  i2c_init(BUS_KHZ);
  saved_config = i2c_get_config();
}

// Returns right after the STOP; the device's write cycle is waited out by the next ready poll.
void eeprom_write(std::uint16_t addr, std::uint8_t data) {
  poll_ack();
  if (i2c_start() != 0) return fail_start();
  if (i2c_write(ADDR_WRITE) != 0) return fail(ERR_ADDR_NACK);
  if (i2c_write(static_cast<std::uint8_t>(addr & 0xFF)) != 0) return fail(ERR_DATA_NACK);
  if (i2c_write(data) != 0) return fail(ERR_DATA_NACK);
  i2c_stop();
}

// Returns 0 when a failure was raised and the error callback returned.
std::uint8_t eeprom_read(std::uint16_t addr) {
  poll_ack();
  if (i2c_start() != 0) {
    fail_start();
    return 0;
  }
  if (i2c_write(ADDR_WRITE) != 0) {
    fail(ERR_ADDR_NACK);
    return 0;
  }
  if (i2c_write(static_cast<std::uint8_t>(addr & 0xFF)) != 0) {
    fail(ERR_DATA_NACK);
    return 0;
  }
  if (i2c_start() != 0) {  // repeated START, turning the bus around for reading
    fail_start();
    return 0;
  }
  if (i2c_write(ADDR_READ) != 0) {
    fail(ERR_ADDR_NACK);
    return 0;
  }
  const std::uint8_t data = i2c_read(0);  // the only byte: not acknowledged
  i2c_stop();
  return data;
}

// The board has no write-protect line: nothing to drive.
void eeprom_write_protect(std::uint8_t on) { static_cast<void>(on); }
