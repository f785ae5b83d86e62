// SPI master on the SSP0 port: 8-bit frames, one in flight at a time. Chip select belongs to the
// device driver, which drives its own select line as a GPIO pin.
#include "bus/spi.h"

#include <cstdint>

#include "chip/ioconfig.h"
#include "chip/mmio.h"
#include "chip/sysconfig.h"

namespace {

constexpr std::uint32_t SSP0_CR0 = 0x40040000;
constexpr std::uint32_t SSP0_CR1 = 0x40040004;
constexpr std::uint32_t SSP0_DR = 0x40040008;
constexpr std::uint32_t SSP0_SR = 0x4004000C;
constexpr std::uint32_t SSP0_CPSR = 0x40040010;

constexpr std::uint32_t CR0_DSS_8BIT = 0x07;  // data size minus one; FRF 0 = SPI frames
constexpr std::uint32_t CR0_CPOL = 0x40;
constexpr std::uint32_t CR0_CPHA = 0x80;
constexpr std::uint32_t CR0_SCR_SHIFT = 8;
constexpr std::uint32_t CR0_SCR_MASK = 0xFF00;
constexpr std::uint32_t CR1_SSE = 0x02;  // port enabled; LBM, MS and SOD 0: master, no loop-back

constexpr std::uint32_t SR_TNF = 0x02;
constexpr std::uint32_t SR_RNE = 0x04;
constexpr std::uint32_t SR_BSY = 0x10;

constexpr std::uint8_t RESET_BIT_SSP0 = 0;   // PRESETCTRL
constexpr std::uint8_t CLOCK_BIT_SSP0 = 11;  // SYSAHBCLKCTRL
constexpr std::uint32_t SSP0_CLOCK_DIV = 1;
constexpr int RX_FIFO_FRAMES = 8;

// The port is clocked at 72 MHz; the bit rate is 72000000 / (CPSR * (SCR + 1)).
constexpr std::uint32_t SSP_CLOCK_HZ = 72000000;
constexpr std::uint32_t PRESCALER_MIN = 2;
constexpr std::uint32_t PRESCALER_MAX = 254;  // even values only
constexpr std::uint32_t DIVISOR_MAX = 253;    // SCR + 1; SCR stays at or below 252
constexpr std::uint32_t FALLBACK_CPSR = 255;

// Finds the smallest even prescaler, and with it the smallest SCR, whose rate does not exceed the
// request. No pair reaches a request below about 1.12 kHz (khz 0 or 1): the port then runs at its
// slowest setting and the result is 1.
std::uint32_t calculate_divider(std::uint32_t khz) {
  // A request above 4294967 kHz would wrap in Hz and pick a slow rate; any request of 36000 kHz or
  // more means the fastest setting, so the target is held at the largest value instead.
  constexpr std::uint32_t KHZ_MAX = 0xFFFFFFFFU / 1000U;
  const std::uint32_t target = khz > KHZ_MAX ? 0xFFFFFFFFU : khz * 1000U;
  for (std::uint32_t prescaler = PRESCALER_MIN; prescaler <= PRESCALER_MAX; prescaler += 2) {
    for (std::uint32_t divisor = 1; divisor <= DIVISOR_MAX; ++divisor) {
      if (SSP_CLOCK_HZ / (prescaler * divisor) <= target) {
        mmio_write(SSP0_CPSR, prescaler);
        mmio_and(SSP0_CR0, ~CR0_SCR_MASK);
        mmio_or(SSP0_CR0, (divisor - 1) << CR0_SCR_SHIFT);
        return khz;
      }
    }
  }
  mmio_write(SSP0_CPSR, FALLBACK_CPSR);
  mmio_or(SSP0_CR0, CR0_SCR_MASK);
  return 1;
}

// The bus configuration word: CR0 (16 bits) in bits 15:0, CPSR (8 bits) in bits 23:16.
constexpr std::uint32_t CONFIG_CPSR_SHIFT = 16;

}  // namespace

std::uint32_t spi_init(std::uint32_t khz, std::uint8_t cpol, std::uint8_t cpha) {
  sysconfig_peripheral_reset(RESET_BIT_SSP0);
  ioconfig_spi_en();
  sysconfig_clk_en(CLOCK_BIT_SSP0);
  sysconfig_spi_clk_div(SSP0_CLOCK_DIV);
  std::uint32_t cr0 = CR0_DSS_8BIT;
  if (cpol != 0) cr0 |= CR0_CPOL;
  if (cpha != 0) cr0 |= CR0_CPHA;
  mmio_write(SSP0_CR0, cr0);
  const std::uint32_t result = calculate_divider(khz);
  // Drain the receive FIFO, whatever it holds, so that the first exchange reads its own frame.
  for (int i = 0; i < RX_FIFO_FRAMES; ++i) static_cast<void>(mmio_read(SSP0_DR));
  mmio_write(SSP0_CR1, CR1_SSE);
  return result;
}

// Waits for room and an idle port before the frame and for the received frame and an idle port
// after it, so the frame has left completely when this returns and the caller may release its
// chip select at once.
std::uint8_t spi_tx_rx(std::uint8_t byte) {
  while ((mmio_read(SSP0_SR) & (SR_TNF | SR_BSY)) != SR_TNF) {
  }
  mmio_write(SSP0_DR, byte);
  while ((mmio_read(SSP0_SR) & (SR_RNE | SR_BSY)) != SR_RNE) {
  }
  return static_cast<std::uint8_t>(mmio_read(SSP0_DR) & 0xFF);
}

std::uint32_t spi_get_config() {
  const std::uint32_t cr0 = mmio_read(SSP0_CR0) & 0xFFFF;
  const std::uint32_t cpsr = mmio_read(SSP0_CPSR) & 0xFF;
  return cr0 | (cpsr << CONFIG_CPSR_SHIFT);
}

// Written between transfers only: no wait for an idle port, CR1 untouched.
void spi_set_config(std::uint32_t config) {
  mmio_write(SSP0_CR0, config & 0xFFFF);
  mmio_write(SSP0_CPSR, (config >> CONFIG_CPSR_SHIFT) & 0xFF);
}
