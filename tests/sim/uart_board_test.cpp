// The UART on the board, through its entry in the device table: its clock bit and UARTCLKDIV,
// its pins in IOCON, its interrupt line (46), the bytes the board's side receives and sends, and
// the characters on TXD and RXD as the trace shows them and sigrok's UART decoder reads them
// back from the VCD.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "common/test-dir.h"
#include "models/uart.h"
#include "sigrok-decode.h"
#include "views/trace.h"
#include "views/vcd.h"

namespace velmo::sim {
namespace {

constexpr std::uint32_t kAhbClkCtrl = 0x40048080;
constexpr std::uint32_t kUartClkDiv = 0x40048098;
constexpr std::uint32_t kIoconPio1_6 = 0x400440A4;
constexpr std::uint32_t kIoconPio1_7 = 0x400440A8;
constexpr std::uint32_t kUart = 0x40008000;
constexpr unsigned kUartIrq = 46;
constexpr Ticks kChar = 6240;  // 115200 8N1 from the 12 MHz IRC: 10 bits of 624 ticks

class RecordedLines final : public InterruptLines {
 public:
  void set_request(unsigned irq, bool asserted) override {
    if (irq == kUartIrq) level = asserted;
  }
  bool level = false;
};

class UartOnBoard : public ::testing::Test {
 protected:
  UartOnBoard() { board.connect_interrupts(lines); }

  // The set-up order of UM10375 §12.2: pins first, then the clocks, then the divisors.
  void set_up() {
    board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | 1u << 16);  // IOCON
    board.write(kIoconPio1_6, 1);
    board.write(kIoconPio1_7, 1);
    board.write(kAhbClkCtrl, *board.read(kAhbClkCtrl) | 1u << 12);
    board.write(kUartClkDiv, 1);
    board.write(kUart + Uart::LCR, 0x83);
    board.write(kUart + Uart::RBR, 4);
    board.write(kUart + Uart::LCR, 0x03);
    board.write(kUart + Uart::FDR, 0x85);
    board.write(kUart + Uart::IIR, 0x07);
  }
  void send(const std::string& text) {
    for (const char c : text) board.write(kUart + Uart::RBR, static_cast<std::uint8_t>(c));
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Board board{scheduler, diagnostics, log, {}};
  RecordedLines lines;
};

TEST_F(UartOnBoard, TheBlockIsGatedByItsClockBitAndMapped) {
  EXPECT_EQ(board.describe(kUart + Uart::LSR), "uart + 0x014");
  board.write(kUart + Uart::SCR, 0x5A);
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_NE(diagnostics.reports()[0].message.find("SYSAHBCLKCTRL bit 12"), std::string::npos);
  set_up();
  board.write(kUart + Uart::SCR, 0x5A);
  EXPECT_EQ(board.read(kUart + Uart::SCR), 0x5Au);
  EXPECT_EQ(board.read(kUart + Uart::LSR), 0x60u);
}

TEST_F(UartOnBoard, WithoutUartClkDivNothingIsSent) {
  set_up();
  board.write(kUartClkDiv, 0);
  send("x");
  scheduler.advance_to(10 * kChar);
  EXPECT_TRUE(board.device<Uart>("uart").sent().empty());
  EXPECT_EQ(*board.read(kUart + Uart::LSR) & Uart::TEMT, 0u) << "the byte waits";
}

TEST_F(UartOnBoard, ReceivedBytesRaiseTheLineUntilRead) {
  set_up();
  board.write(kUart + Uart::IER, Uart::RBRIE);
  const std::vector<std::uint8_t> bytes = {'o', 'k'};
  board.device<Uart>("uart").receive(1000, bytes);
  scheduler.advance_to(1000 + kChar - 1);
  EXPECT_FALSE(lines.level);
  scheduler.advance_to(1000 + kChar);
  EXPECT_TRUE(lines.level);
  EXPECT_EQ(board.read(kUart + Uart::RBR), std::uint32_t{'o'});
  EXPECT_FALSE(lines.level);
  scheduler.advance_to(1000 + 2 * kChar);
  EXPECT_EQ(board.read(kUart + Uart::RBR), std::uint32_t{'k'});
  EXPECT_FALSE(lines.level);
}

TEST_F(UartOnBoard, TraceAndVcdShowTheCharactersSigrokDecodes) {
  set_up();
  scheduler.advance_to(7200);
  send("Hi\r\n");
  const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0xA5};
  board.device<Uart>("uart").receive(20'000, bytes);
  scheduler.advance_to(80'000);
  ASSERT_EQ(board.device<Uart>("uart").sent().size(), 4u);
  EXPECT_EQ(board.device<Uart>("uart").sent()[3].end, 7200 + 4 * kChar);

  const std::string trace = format_trace(log);
  EXPECT_NE(trace.find("uart  tx 0x48 8N1 115385 baud, until 0.186667 ms"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("uart  rx 0xA5 8N1 115385 baud"), std::string::npos) << trace;

  const std::string path = (test::current_test_dir() / "uart.vcd").string();
  write_vcd(log, path, {.end = scheduler.now()});
  for (const bool rxd : {false, true}) {
    SCOPED_TRACE(rxd ? "RXD" : "TXD");
    const std::vector<test::Frame> decoded = test::sigrok_uart(path, rxd, 115385);
    const std::vector<test::Frame> logged = test::log_uart(log, rxd);
    EXPECT_EQ(test::texts(decoded), rxd ? "0x00 0xFF 0xA5" : "0x48 0x69 0x0D 0x0A");
    ASSERT_EQ(decoded.size(), logged.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      // The decoder finds the start edge to the nanosecond and counts its own bit time.
      EXPECT_NEAR(static_cast<double>(decoded[i].ns), static_cast<double>(logged[i].ns), 2.0) << i;
    }
  }
}

}  // namespace
}  // namespace velmo::sim
