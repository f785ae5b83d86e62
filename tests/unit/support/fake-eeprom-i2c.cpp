/*
 * Backs the EEPROM calls with the installed FakeEeprom's bytes; without one, writes are dropped
 * and reads answer 0.
 */
#include "fake-eeprom-i2c.h"

#include "call-log.h"
#include "devices/eeprom-i2c.h"

using velmo::test::FakeEeprom;
using velmo::test::log_call;

void eeprom_init() { log_call("eeprom_init()"); }

void eeprom_write(std::uint16_t addr, std::uint8_t data) {
  log_call("eeprom_write(%u, %u)", addr, data);
  // The mask wraps the address: 0x105 lands on byte 5, while the log shows 261.
  if (FakeEeprom* e = FakeEeprom::current()) e->bytes[addr & 0xFF] = data;
}

std::uint8_t eeprom_read(std::uint16_t addr) {
  log_call("eeprom_read(%u)", addr);
  FakeEeprom* e = FakeEeprom::current();
  return e != nullptr ? e->bytes[addr & 0xFF] : 0;
}

void eeprom_write_protect(std::uint8_t on) { log_call("eeprom_write_protect(%u)", on); }
