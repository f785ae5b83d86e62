// I2C master on the chip's I2C controller, one bus step per call. The controller's interrupt is not
// used: after handing the controller a byte or a STOP each primitive waits 1 ms, which covers a
// byte at any rate down to 10 kHz, and only then looks at the status or data register.
#include "bus/i2c-hw.h"

#include <cstdint>

#include "chip/ioconfig.h"
#include "chip/mmio.h"
#include "chip/sysconfig.h"
#include "time/delay.h"

namespace {

constexpr std::uint32_t I2C_CONSET = 0x40000000;
constexpr std::uint32_t I2C_STAT = 0x40000004;
constexpr std::uint32_t I2C_DAT = 0x40000008;
constexpr std::uint32_t I2C_SCLH = 0x40000010;
constexpr std::uint32_t I2C_SCLL = 0x40000014;
constexpr std::uint32_t I2C_CONCLR = 0x40000018;

// Control bits, at the same positions in CONSET and CONCLR.
constexpr std::uint32_t AA = 0x04;
constexpr std::uint32_t SI = 0x08;
constexpr std::uint32_t STO = 0x10;
constexpr std::uint32_t STA = 0x20;
constexpr std::uint32_t I2EN = 0x40;

// Status codes.
constexpr std::uint32_t STAT_START = 0x08;
constexpr std::uint32_t STAT_REPEATED_START = 0x10;
constexpr std::uint32_t STAT_ADDR_W_ACK = 0x18;
constexpr std::uint32_t STAT_DATA_W_ACK = 0x28;
constexpr std::uint32_t STAT_ADDR_R_ACK = 0x40;
constexpr std::uint32_t STAT_DATA_R_ACK = 0x50;

constexpr std::uint8_t RESET_BIT_I2C = 1;  // PRESETCTRL
constexpr std::uint8_t CLOCK_BIT_I2C = 5;  // SYSAHBCLKCTRL

// The controller is clocked at 72 MHz; a bus period is SCLH + SCLL of its cycles.
constexpr std::uint32_t PCLK_HZ = 72000000;
constexpr std::uint32_t PCLK_KHZ = PCLK_HZ / 1000;
// The controller accepts no SCL high or low count below 4; the registers hold 16 bits.
constexpr std::uint32_t SCL_COUNT_MIN = 4;
constexpr std::uint32_t SCL_COUNT_MAX = 0xFFFF;

// Half a bus period in controller cycles. 72000000 / (khz * 1000) equals 72000 / khz for every khz,
// but cannot overflow. khz = 0 (no rate at all) takes the slowest setting, about 549 Hz, rather
// than dividing by zero; a rate above 9 MHz is held at the controller's minimum count of 4.
constexpr std::uint32_t scl_count(std::uint32_t khz) {
  if (khz == 0) return SCL_COUNT_MAX;
  const std::uint32_t half = (PCLK_KHZ / khz) >> 1;
  if (half < SCL_COUNT_MIN) return SCL_COUNT_MIN;
  return half > SCL_COUNT_MAX ? SCL_COUNT_MAX : half;
}
static_assert(scl_count(100) == 360 && scl_count(400) == 90 && scl_count(1000) == 36);

}  // namespace

std::uint32_t i2c_init(std::uint32_t khz) {
  const std::uint32_t half = scl_count(khz);
  sysconfig_peripheral_reset(RESET_BIT_I2C);
  sysconfig_clk_en(CLOCK_BIT_I2C);
  ioconfig_i2c_en();
  mmio_write(I2C_CONCLR, I2EN | STA | SI | AA);
  mmio_write(I2C_SCLL, half);
  mmio_write(I2C_SCLH, half);
  mmio_write(I2C_CONSET, I2EN);
  return khz;
}

// A START takes a few microseconds on a free bus. The wait is bounded so that a bus held low for
// good (a broken part pulling SDA down) cannot hang the board without a sign: after
// I2C_START_POLLS reads (some 18 ms at 72 MHz, 13 cycles a read) the START is given up. SI is clear
// then, so DAT must not be touched; the transfer is abandoned instead:
//   - STA is cleared first, so the controller stops waiting for a free bus. (STO while STA is
//     still pending would force a START onto the held bus.)
//   - then STO is set and SI cleared, as for a STOP: the controller, not master, only recovers
//     to its idle state without a bus condition; had the START come in the last instant, it is
//     master and sends the STOP that ends the transfer.
// I2EN stays set: clearing it would drop the controller's state, which is not the way to give
// the bus back. The controller is then as after a STOP, ready for the next START.
std::uint8_t i2c_start() {
  mmio_write(I2C_CONCLR, SI);
  mmio_or(I2C_CONSET, STA);
  for (std::uint32_t polls = 0; polls < I2C_START_POLLS; ++polls) {
    const std::uint32_t status = mmio_read(I2C_STAT) & 0xFF;
    if (status == STAT_START || status == STAT_REPEATED_START) return 0;
  }
  mmio_write(I2C_CONCLR, STA);
  i2c_stop();
  return 1;
}

std::uint8_t i2c_write(std::uint8_t byte) {
  mmio_write(I2C_DAT, byte);
  // Clearing SI releases the controller to send the byte; STA goes with it, so that the START
  // bit that i2c_start left set does not repeat.
  mmio_write(I2C_CONCLR, STA | STO | SI);
  mdelay(1);
  const std::uint32_t status = mmio_read(I2C_STAT) & 0xFF;
  const bool acked = status == STAT_ADDR_W_ACK || status == STAT_DATA_W_ACK ||
                     status == STAT_ADDR_R_ACK || status == STAT_DATA_R_ACK;
  return acked ? 0 : 1;
}

std::uint8_t i2c_read(std::uint8_t ack) {
  if (ack != 0) {
    mmio_or(I2C_CONSET, AA);
  } else {
    mmio_write(I2C_CONCLR, AA);  // the last byte of a read goes unacknowledged
  }
  mmio_write(I2C_CONCLR, SI);
  mdelay(1);
  const std::uint32_t data = mmio_read(I2C_DAT);
  mmio_write(I2C_CONCLR, SI);
  return static_cast<std::uint8_t>(data & 0xFF);
}

void i2c_stop() {
  mmio_or(I2C_CONSET, STO);
  mmio_write(I2C_CONCLR, SI);
  mdelay(1);
}

std::uint16_t i2c_get_config() { return static_cast<std::uint16_t>(mmio_read(I2C_SCLL) & 0xFFFF); }

void i2c_set_config(std::uint16_t config) {
  mmio_write(I2C_SCLL, config);
  mmio_write(I2C_SCLH, config);
}
