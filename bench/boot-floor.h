#pragma once
// The shortest boot that the firmware's own design allows, whatever the code costs: the time that
// the LCD bytes take on the wire at 100 kHz, and the millisecond waits that the I2C transfers and
// the LCD reset pulse make with mdelay(1). A boot of a ready EEPROM:
//
//   LCD: 15 start-up commands, then one full repaint in lcd_init and one for every character
//        printed. A repaint is 8 pages of (3 address commands + 128 data bytes) plus 6 commands
//        and 2 data bytes of the cursor bar: 1056 bytes. Each byte is its own SPI frame of
//        8 bits x 10 us at 100 kHz = 80 us, and spi_tx_rx returns only when it has gone out.
//   I2C: every byte sent or received and every STOP is followed by mdelay(1), which lasts more
//        than 1 ms, so 1 ms each is a floor (the bus's own 90 us per byte lie inside that wait):
//        ready poll  S A0 P                    1 byte + STOP = 2 waits
//        read        S A0 00 Sr A1 [byte] P    4 bytes + STOP = 5 waits
//        ready poll  S A0 P                    2 waits
//        write       S A0 00 [count] P         3 bytes + STOP = 4 waits
//   LCD reset pulse: RESET low for mdelay(1), more than 1 ms.
//
// Everything else (clock start-up, the code between bytes, the tick) is the firmware's own cost,
// and the ratio of the measured boot to this floor shows it.

#include <cstdint>
#include <string>

namespace velmo::bench {

inline constexpr std::uint32_t kLcdStartupCommands = 15;
inline constexpr std::uint32_t kLcdRepaintBytes = 8 * (3 + 128) + 6 + 2;
inline constexpr std::uint32_t kLcdByteMicroseconds = 8 * 10;  // 8 bits at 100 kHz
inline constexpr std::uint32_t kI2cWaits = 2 + 5 + 2 + 4;
inline constexpr std::uint32_t kResetPulseWaits = 1;

struct BootFloor {
  std::uint32_t lcd_bytes;
  std::uint32_t waits;  // of 1 ms each
  double lcd_ms() const { return lcd_bytes * kLcdByteMicroseconds / 1000.0; }
  double ms() const { return lcd_ms() + waits; }
};

// The floor of a boot that prints `text` (the reboot-counter line).
BootFloor boot_floor(const std::string& text);

// "Reboot Count: 7\n" for the count that the boot wrote.
std::string reboot_line(unsigned count);

}  // namespace velmo::bench
