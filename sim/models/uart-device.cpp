// The UART as a block of the chip: its register block, clock bit, interrupt line and pins.
#include <memory>

#include "models/device.h"
#include "models/uart.h"

namespace velmo::sim {
namespace {

constexpr int kClockUart = 12;     // SYSAHBCLKCTRL bit (UM10375 Table 25)
constexpr unsigned kIrqUart = 46;  // UM10375 Table 66
// RXD is FUNC 1 of PIO1_6, TXD FUNC 1 of PIO1_7 (UM10375 Tables 136, 137).
constexpr PinCode kPinRxd = pin_code(1, 6);
constexpr PinCode kPinTxd = pin_code(1, 7);
constexpr std::uint32_t kFuncUart = 1;

DeviceDeclaration declare_uart(Uart& uart, const DeviceContext& chip) {
  return {.name = "uart",
          .blocks = {{Uart::kBase, kApbSlotSize, &uart, kClockUart}},
          .interrupts = {{kIrqUart, &uart.interrupt}},
          .wire =
              [&uart, &sysctl = chip.sysctl, &iocon = chip.iocon] {
                // UART_PCLK runs when UARTCLKDIV is set; the block's own logic needs its
                // SYSAHBCLKCTRL bit too (UM10375 §12.2).
                uart.pclk_ticks = [&sysctl] {
                  return sysctl.clock_enabled(kClockUart) ? sysctl.uart_clock_ticks() : Ticks{0};
                };
                uart.txd_routed = [&iocon] { return iocon.function(kPinTxd) == kFuncUart; };
                uart.rxd_routed = [&iocon] { return iocon.function(kPinRxd) == kFuncUart; };
              },
          .channels = {uart_record_format()->name()}};
}

}  // namespace

std::unique_ptr<BoardDevice> make_uart_device(const DeviceContext& chip) {
  return std::make_unique<ModelDevice<Uart>>(Uart(chip.scheduler, chip.diagnostics, chip.log),
                                             declare_uart, chip);
}

}  // namespace velmo::sim
