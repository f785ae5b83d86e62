// The UART model on its own: registers, FIFOs, the interrupt identification and the timing of
// each character on the line, driven through its registers and the scheduler.
#include "models/uart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::sim {
namespace {

// Drives one UART model through register writes and a scheduler, and compares its registers, sent
// bytes, log and reports with worked-out values. A tick is one cycle at 72 MHz, so expected times
// are exact integers. Time moves only in advance_to(), so bytes written between two calls arrive
// at the same tick. Most tests first program the divisors and FIFOs through set_up(), then send or
// receive, step to the tick before an event and then onto it. peek() looks at a register without
// disturbing it, while read() has the side effects firmware would see, so the choice between them
// matters in each check.
constexpr Ticks k12MHz = 6;  // ticks per UART_PCLK cycle
constexpr Ticks k72MHz = 1;
constexpr Ticks kBit115200 = 624;  // 16 × 4 × 13/8 cycles at 12 MHz, or 16 × 24 × 13/8 at 72
constexpr Ticks kChar8N1 = 10 * kBit115200;

class UartTest : public ::testing::Test {
 protected:
  // The lambda reads the member on each call, so a test can change or stop the clock midway by
  // assigning pclk.
  UartTest() {
    uart.pclk_ticks = [this] { return pclk; };
  }

  // 8N1 with the FIFOs on: DLM:DLL `divisor`, FDR `fdr`, FCR `fcr`.
  void set_up(std::uint32_t divisor = 4, std::uint32_t fdr = 0x85, std::uint32_t fcr = 0x07) {
    // LCR bit 7 turns offsets 0 and 4 into DLL and DLM, so the divisor must be written between the
    // two LCR writes. Without the second one, later writes meant for THR and IER would land in the
    // divisor. FCR shares its offset with IIR, hence the last write.
    uart.write(Uart::LCR, 0x83);
    uart.write(Uart::RBR, divisor & 0xFF);
    uart.write(Uart::IER, divisor >> 8);
    uart.write(Uart::LCR, 0x03);
    uart.write(Uart::FDR, fdr);
    uart.write(Uart::IIR, fcr);
  }
  // The RBR offset is THR when written, provided DLAB is clear. No time passes between the bytes,
  // so with an idle transmitter the first goes to the shift register and the rest queue.
  void send(const std::vector<std::uint8_t>& bytes) {
    for (const std::uint8_t b : bytes) uart.write(Uart::RBR, b);
  }
  // A real read, which clears a THRE interrupt if that is the one identified. Use peek() where the
  // interrupt must survive the check.
  std::uint32_t iir() { return *uart.read(Uart::IIR); }
  // Matches part of a message at any severity, and does not tell how often it was reported.
  bool reported(const std::string& text) const {
    for (const Report& r : diagnostics.reports()) {
      if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The UART comes last because it is built from the three objects above it: they must exist
  // before it and outlive it.
  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Ticks pclk = k12MHz;
  Uart uart{scheduler, diagnostics, log};
};

TEST_F(UartTest, RegistersResetToTheManualsValues) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t value;
  };
  // UM10375 Table 193.
  for (const Case c : {Case{Uart::IER, 0x00},
                       {Uart::IIR, 0x01},
                       {Uart::LCR, 0x00},
                       {Uart::MCR, 0x00},
                       {Uart::LSR, 0x60},
                       {Uart::MSR, 0x00},
                       {Uart::SCR, 0x00},
                       {Uart::ACR, 0x00},
                       {Uart::FDR, 0x10},
                       {Uart::TER, 0x80}}) {
    EXPECT_EQ(uart.peek(c.offset), c.value) << std::hex << c.offset;
  }
  // Offsets 0 and 4 show the divisor latches only with DLAB set, so their reset values need a
  // separate look.
  uart.write(Uart::LCR, 0x80);
  EXPECT_EQ(uart.peek(Uart::RBR), 0x01u) << "DLL";
  EXPECT_EQ(uart.peek(Uart::IER), 0x00u) << "DLM";
  EXPECT_EQ(uart.peek(0x024), std::nullopt);
  EXPECT_FALSE(uart.write(0x02C, 0));
}

TEST_F(UartTest, DlabSelectsTheDivisorLatchesAtOffsetsZeroAndFour) {
  uart.write(Uart::LCR, 0x83);
  uart.write(Uart::RBR, 0x34);
  uart.write(Uart::IER, 0x12);
  // The two latches join to 0x1234 = 4660, with FDR still at its reset value of no fraction.
  EXPECT_EQ(uart.bit_clock().sixteenths, 16u * 0x1234);
  uart.write(Uart::LCR, 0x03);
  EXPECT_EQ(uart.peek(Uart::IER), 0x00u) << "IER kept apart from DLM";
  // The opposite direction: a write to IER with DLAB clear must leave DLM at 0x12.
  uart.write(Uart::IER, Uart::RBRIE);
  uart.write(Uart::LCR, 0x83);
  EXPECT_EQ(uart.peek(Uart::RBR), 0x34u);
  EXPECT_EQ(uart.peek(Uart::IER), 0x12u);
  // A divisor of 0 counts as 1 (§12.6.3).
  uart.write(Uart::RBR, 0);
  uart.write(Uart::IER, 0);
  EXPECT_EQ(uart.bit_clock().sixteenths, 16u);
  EXPECT_TRUE(uart.sent().empty()) << "no write reached THR while DLAB was set";
}

// Each character at the tick the divisors give: 115200 8N1 from 12 MHz and from 72 MHz with the
// fractional divider, and a bit time that is not a whole number of cycles.
TEST_F(UartTest, CharactersTakeTheBitTimeOfTheDivisors) {
  struct Case {
    const char* name;
    Ticks pclk;
    std::uint32_t divisor;
    std::uint32_t fdr;
    Ticks character;  // ticks from start edge to the end of the stop bit
  };
  // FDR holds MULVAL in its high half and DIVADDVAL in its low half, and stretches the bit by 1 +
  // DIVADDVAL/MULVAL. 0x85 gives 13/8, so 16 × 4 × 13/8 = 104 cycles, which at 6 ticks each is
  // 624. With no fraction, 16 × 39 is also 624.
  for (const Case c : {Case{"12 MHz, 4, 5/8", k12MHz, 4, 0x85, kChar8N1},
                       Case{"72 MHz, 24, 5/8", k72MHz, 24, 0x85, kChar8N1},
                       Case{"72 MHz, 39, no fraction", k72MHz, 39, 0x10, kChar8N1},
                       // 16 × 25 × 4/3 = 533.33 cycles a bit: 20 half bits are 5333 cycles.
                       Case{"72 MHz, 25, 1/3", k72MHz, 25, 0x31, 5333}}) {
    SCOPED_TRACE(c.name);
    Scheduler s;
    BusLog l;
    Uart u{s, diagnostics, l};
    u.pclk_ticks = [&c] { return c.pclk; };
    u.write(Uart::LCR, 0x83);
    u.write(Uart::RBR, c.divisor);
    u.write(Uart::LCR, 0x03);
    u.write(Uart::FDR, c.fdr);
    u.write(Uart::IIR, 0x07);
    // Starting away from 0 shows that the recorded times are absolute.
    s.advance_to(1000);
    for (const std::uint8_t b : {0x55, 0x0D, 0x0A}) u.write(Uart::RBR, b);
    // Characters last a whole number of ticks, each rounded by itself: in the 1/3 case three take
    // 3 × 5333 = 15999 ticks, not the 16000 that a running fraction would give.
    s.advance_to(1000 + 3 * c.character - 1);
    EXPECT_EQ(u.sent().size(), 2u) << "the third ends a tick later";
    s.advance_to(1000 + 3 * c.character);
    ASSERT_EQ(u.sent().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(u.sent()[i].begin, 1000 + i * c.character) << i;
      EXPECT_EQ(u.sent()[i].end, 1000 + (i + 1) * c.character) << i;
    }
    EXPECT_EQ(u.sent()[1].value, 0x0D);
    EXPECT_EQ(u.peek(Uart::LSR), 0x60u);
    ASSERT_EQ(l.records.at("uart").entries.size(), 3u);
    // Log entries carry the start of a character, so the third is stamped two characters after the
    // first.
    EXPECT_EQ(l.records.at("uart").entries[2].time, 1000 + 2 * c.character);
  }
}

TEST_F(UartTest, LineStatusFollowsTheTransmitterUntilTheLastStopBit) {
  set_up();
  send({0x41});
  // THRE speaks for the FIFO alone and TEMT for the shift register as well, so one byte in flight
  // sets the first and clears the second.
  EXPECT_EQ(*uart.peek(Uart::LSR) & (Uart::THRE | Uart::TEMT), Uart::THRE)
      << "the byte left the FIFO for the shift register";
  send({0x42});
  EXPECT_EQ(*uart.peek(Uart::LSR) & (Uart::THRE | Uart::TEMT), 0u);
  scheduler.advance_to(kChar8N1);
  EXPECT_EQ(*uart.peek(Uart::LSR) & (Uart::THRE | Uart::TEMT), Uart::THRE);
  scheduler.advance_to(2 * kChar8N1);
  EXPECT_EQ(*uart.peek(Uart::LSR) & (Uart::THRE | Uart::TEMT), Uart::THRE | Uart::TEMT);
}

TEST_F(UartTest, TheBaudRateIsReportedWithItsErrorOnce) {
  struct Case {
    Ticks pclk;
    std::uint32_t divisor;
    std::uint32_t fdr;
    const char* note;
  };
  // The rate is the clock over 16 × divisor × fraction: 12000000 / 104 = 115384.6, printed as
  // 115385, which is 0.16 % above 115200.
  for (const Case c :
       {Case{k12MHz, 4, 0x85,
             "115385 baud (UART_PCLK 12000000 Hz, DLM:DLL 4, DIVADDVAL 5, MULVAL 8): +0.16 % "
             "from 115200"},
        Case{k12MHz, 78, 0x10,
             "9615 baud (UART_PCLK 12000000 Hz, DLM:DLL 78, DIVADDVAL 0, MULVAL 1): +0.16 % "
             "from 9600"},
        Case{k72MHz, 40, 0x10,
             "112500 baud (UART_PCLK 72000000 Hz, DLM:DLL 40, DIVADDVAL 0, MULVAL 1): -2.34 % "
             "from 115200"}}) {
    Diagnostics d;
    Scheduler s;
    BusLog l;
    Uart u{s, d, l};
    u.pclk_ticks = [&c] { return c.pclk; };
    u.write(Uart::LCR, 0x83);
    u.write(Uart::RBR, c.divisor);
    u.write(Uart::LCR, 0x03);
    u.write(Uart::FDR, c.fdr);
    u.write(Uart::IIR, 0x01);
    u.write(Uart::RBR, 'a');
    u.write(Uart::RBR, 'b');
    ASSERT_EQ(d.reports().size(), 1u) << c.note;
    EXPECT_EQ(d.reports()[0].severity, Severity::Note);
    EXPECT_EQ(d.reports()[0].message, c.note);
    // Two bytes were sent, so a count of 1 shows that the second added neither a report nor a
    // repeat.
    EXPECT_EQ(d.reports()[0].count, 1u);
  }
}

TEST_F(UartTest, FifosHoldSixteenBytesAndOverflowsAreReported) {
  set_up();
  // With the transmitter on, the first byte would move to the shift register and a seventeenth
  // would still fit.
  uart.write(Uart::TER, 0);  // nothing leaves: the FIFO fills
  for (int i = 0; i < 16; ++i) uart.write(Uart::RBR, static_cast<std::uint32_t>(i));
  EXPECT_FALSE(reported("transmit FIFO full"));
  uart.write(Uart::RBR, 0xEE);
  EXPECT_TRUE(reported("transmit FIFO full: the byte is lost"));
  uart.write(Uart::TER, 0x80);
  scheduler.advance_to(20 * kChar8N1);
  ASSERT_EQ(uart.sent().size(), 16u);
  // The last byte out is 15, so the overflowing 0xEE was dropped and did not replace a queued
  // byte.
  EXPECT_EQ(uart.sent().back().value, 15);

  const std::vector<std::uint8_t> bytes(17, 0x5A);
  // Received bytes arrive back to back, one per character time from the given tick, so the
  // seventeenth completes one character after the FIFO fills.
  uart.receive(scheduler.now(), bytes);
  scheduler.advance_to(scheduler.now() + 16 * kChar8N1);
  EXPECT_EQ(*uart.peek(Uart::LSR) & (Uart::RDR | Uart::OE), Uart::RDR) << "16 in, none lost";
  scheduler.advance_to(scheduler.now() + kChar8N1);
  EXPECT_EQ(*uart.read(Uart::LSR) & (Uart::RDR | Uart::OE), Uart::RDR | Uart::OE);
  EXPECT_EQ(*uart.peek(Uart::LSR) & Uart::OE, 0u) << "reading LSR clears OE";
  int read = 0;
  while ((*uart.peek(Uart::LSR) & Uart::RDR) != 0) {
    EXPECT_EQ(uart.read(Uart::RBR), 0x5Au);
    ++read;
  }
  EXPECT_EQ(read, 16);
  EXPECT_EQ(uart.read(Uart::RBR), 0u) << "an empty FIFO reads 0";
}

// Table 200: line status, then data available (or the time-out), then THRE; each cleared as
// the manual says.
TEST_F(UartTest, InterruptIdentificationPrioritiesAndClearing) {
  set_up();
  uart.write(Uart::IER, Uart::RBRIE | Uart::THREIE | Uart::RXLIE);
  // In IIR, bits 7:6 show the FIFOs enabled, bit 0 is 0 while an interrupt is pending, and bits
  // 3:1 name it: 0xC2 is THRE, 0xC4 data, 0xC6 line status, 0xCC the time-out and 0xC1 none.
  EXPECT_EQ(uart.peek(Uart::IIR), 0xC2u) << "THRE, enabled with the FIFO empty";
  const std::vector<std::uint8_t> bytes(17, 0x33);
  uart.receive(0, bytes);
  // Sixteen bytes fill the FIFO and the seventeenth overruns it, so all three enabled sources are
  // pending together.
  scheduler.advance_to(17 * kChar8N1);
  EXPECT_EQ(iir(), 0xC6u) << "the overrun first";
  EXPECT_EQ(iir(), 0xC6u) << "reading IIR leaves the line status";
  uart.read(Uart::LSR);
  EXPECT_EQ(iir(), 0xC4u) << "then the data";
  // The trigger level is 1 here, so the data interrupt lasts until the FIFO is empty.
  for (int i = 0; i < 16; ++i) uart.read(Uart::RBR);
  EXPECT_EQ(iir(), 0xC2u) << "then THRE";
  EXPECT_EQ(iir(), 0xC1u) << "reading IIR cleared THRE";
  // THREIE is already on, so it has to go off and on again: enabling it with an empty FIFO raises
  // the interrupt anew.
  uart.write(Uart::IER, Uart::THREIE);
  uart.write(Uart::IER, 0);
  uart.write(Uart::IER, Uart::THREIE);
  EXPECT_EQ(iir(), 0xC2u);
  // Two bytes are needed to keep one in the FIFO, since the first leaves at once for the shift
  // register.
  send({0x01, 0x02});
  EXPECT_EQ(iir(), 0xC1u) << "writing THR clears THRE";
}

TEST_F(UartTest, DataAvailableWaitsForTheTriggerLevel) {
  set_up(4, 0x85, 0x87);  // trigger at 8
  uart.write(Uart::IER, Uart::RBRIE);
  const std::vector<std::uint8_t> bytes(8, 0x10);
  uart.receive(0, bytes);
  // Seven bytes wait here without a time-out, because each arrival restarts its count.
  scheduler.advance_to(7 * kChar8N1);
  EXPECT_EQ(iir(), 0xC1u) << "seven below the level";
  scheduler.advance_to(8 * kChar8N1);
  EXPECT_EQ(iir(), 0xC4u);
  uart.read(Uart::RBR);
  EXPECT_EQ(iir(), 0xC1u) << "back below the level";
}

// The time-out comes 3.5 to 4.5 character times after the last FIFO activity (Table 200).
TEST_F(UartTest, CharacterTimeOutAfterFourCharacterTimes) {
  // Two bytes stay under the trigger level, so only the time-out can announce them.
  set_up(4, 0x85, 0x47);  // trigger at 4
  uart.write(Uart::IER, Uart::RBRIE);
  const std::vector<std::uint8_t> bytes = {0x61, 0x62};
  uart.receive(0, bytes);
  const Ticks last_in = 2 * kChar8N1;
  scheduler.advance_to(last_in + 7 * kChar8N1 / 2);
  EXPECT_EQ(iir(), 0xC1u) << "not before 3.5 characters";
  scheduler.advance_to(last_in + 9 * kChar8N1 / 2);
  EXPECT_EQ(iir(), 0xCCu) << "by 4.5 characters";
  EXPECT_EQ(uart.read(Uart::RBR), 0x61u);
  EXPECT_EQ(iir(), 0xC1u) << "reading RBR clears it and starts the count again";
  const Ticks read_at = scheduler.now();
  // Within the manual's range the model waits exactly four characters, counted here from the read
  // of RBR.
  scheduler.advance_to(read_at + 4 * kChar8N1 - 1);
  EXPECT_EQ(iir(), 0xC1u);
  scheduler.advance_to(read_at + 4 * kChar8N1);
  EXPECT_EQ(iir(), 0xCCu);
  uart.read(Uart::RBR);
  scheduler.advance_to(read_at + 20 * kChar8N1);
  EXPECT_EQ(iir(), 0xC1u) << "an empty FIFO times out never";
}

// §12.6.5: THRE waits a character less its stop bit unless the FIFO held two bytes.
TEST_F(UartTest, ThreAfterOneByteIsDelayedAndAfterTwoIsNot) {
  set_up();
  uart.write(Uart::IER, Uart::THREIE);
  // The first read takes the interrupt raised by enabling THREIE and the second confirms it is
  // gone, so the next one can only come from sending.
  EXPECT_EQ(iir(), 0xC2u);
  EXPECT_EQ(iir(), 0xC1u);
  scheduler.advance_to(100);
  send({0x31});
  // A character less its stop bit is 9 bits, 9 × 624 = 5616 ticks, so the interrupt is due at tick
  // 5716.
  scheduler.advance_to(100 + 9 * kBit115200 - 1);
  EXPECT_EQ(uart.peek(Uart::IIR), 0xC1u);
  scheduler.advance_to(100 + 9 * kBit115200);
  EXPECT_EQ(iir(), 0xC2u);
  // The FIFO holds two bytes behind the one in the shift register.
  const Ticks second = 100 + kChar8N1;
  scheduler.advance_to(second);
  send({0x32, 0x33, 0x34});
  // 0x32 goes straight to the shift register, 0x33 leaves the FIFO one character later and 0x34
  // two characters later, which empties it.
  scheduler.advance_to(second + 2 * kChar8N1 - 1);
  EXPECT_EQ(uart.peek(Uart::IIR), 0xC1u);
  scheduler.advance_to(second + 2 * kChar8N1);
  EXPECT_EQ(uart.peek(Uart::IIR), 0xC2u) << "at once as the last byte leaves the FIFO";
}

TEST_F(UartTest, WithoutClockOrPinsNothingReachesTheLine) {
  set_up();
  pclk = 0;
  send({0x11});
  EXPECT_TRUE(reported("UART_PCLK is off"));
  // The clock returns before the next byte, so the second report can come only from the pin.
  pclk = k12MHz;
  uart.txd_routed = [] { return false; };
  send({0x12});
  EXPECT_TRUE(reported("TXD (PIO1_7) not given to the UART"));
  uart.rxd_routed = [] { return false; };
  const std::vector<std::uint8_t> bytes = {0x13};
  uart.receive(0, bytes);
  // Ten characters are ample for either lost byte to appear late, which would show in the checks
  // below.
  scheduler.advance_to(10 * kChar8N1);
  EXPECT_TRUE(reported("byte 0x13 reaching RXD is lost: PIO1_6"));
  EXPECT_TRUE(uart.sent().empty());
  EXPECT_EQ(*uart.peek(Uart::LSR) & Uart::RDR, 0u);
  EXPECT_FALSE(log.records.contains("uart"));
}

TEST_F(UartTest, LoopbackTurnsTheTransmitterToTheReceiver) {
  set_up();
  // MCR bit 4 selects loopback. The byte still takes its full character time, so it is received at
  // the end of the stop bit and not when written.
  uart.write(Uart::MCR, 0x10);
  send({0xA5});
  scheduler.advance_to(kChar8N1 - 1);
  EXPECT_EQ(*uart.peek(Uart::LSR) & Uart::RDR, 0u);
  scheduler.advance_to(kChar8N1);
  EXPECT_EQ(uart.read(Uart::RBR), 0xA5u);
  EXPECT_TRUE(uart.sent().empty());
  EXPECT_FALSE(log.records.contains("uart")) << "TXD stays marking";
  EXPECT_TRUE(diagnostics.reports().size() == 1) << "only the baud rate note";
}

TEST_F(UartTest, UnmodelledFeaturesAndFirmwareFaultsAreReported) {
  struct Case {
    std::uint32_t offset;
    std::uint32_t value;
    Severity severity;
    const char* text;
  };
  for (const Case c : {Case{Uart::MCR, 0x02, Severity::Unimplemented, "modem lines"},
                       {Uart::IER, 0x08, Severity::Unimplemented, "modem status"},
                       {Uart::ACR, 0x01, Severity::Unimplemented, "auto-baud"},
                       {Uart::RS485CTRL, 0x01, Severity::Unimplemented, "RS-485"},
                       {Uart::LCR, 0x43, Severity::Unimplemented, "break control"},
                       {Uart::FDR, 0x00, Severity::Violation, "MULVAL must be 1 to 15"},
                       {Uart::FDR, 0x55, Severity::Violation, "DIVADDVAL below it"},
                       {Uart::IIR, 0x00, Severity::Violation, "FIFOs must stay enabled"},
                       {Uart::LSR, 0x00, Severity::Violation, "LSR is read-only"}}) {
    // Each case has its own UART and diagnostics, and enabling the FIFOs reports nothing, so the
    // single report belongs to the write under test.
    Diagnostics d;
    Uart u{scheduler, d, log};
    u.write(Uart::IIR, 0x01);
    u.write(c.offset, c.value);
    ASSERT_EQ(d.reports().size(), 1u) << c.text;
    EXPECT_EQ(d.reports()[0].severity, c.severity) << c.text;
    EXPECT_NE(d.reports()[0].message.find(c.text), std::string::npos) << d.reports()[0].message;
  }
}

TEST(UartCharacter, LevelsFollowTheLineControlFormat) {
  struct Case {
    std::uint32_t lcr;
    std::uint8_t value;
    const char* name;
    std::string levels;  // start, data LSB first, parity, stop
    std::uint32_t half_bits;
  };
  // LCR bits 1:0 give the data bits less 5, bit 2 the longer stop, bit 3 parity and bits 5:4 its
  // kind. 0x1A is thus 7 bits, even parity and one stop bit. Lengths are in half bits because of
  // the 1.5 stop bits: 1 + 5 + 1.5 = 7.5 bits make 15, though the long stop takes one place in the
  // string.
  for (const Case& c : {Case{0x03, 0x41, "8N1", "0100000101", 20},
                        Case{0x1A, 0x41, "7E1", "0100000101", 20},  // two ones: even parity 0
                        Case{0x0A, 0x41, "7O1", "0100000111", 20},
                        Case{0x2F, 0x00, "8M2", "000000000111", 24},  // forced 1, 2 stop bits
                        Case{0x3B, 0xFF, "8S1", "01111111101", 22},   // forced 0
                        Case{0x04, 0x15, "5N1.5", "0101011", 15}}) {
    const UartCharacter ch{
        .begin = 0, .value = c.value, .received = false, .format = {c.lcr}, .clock = {}};
    EXPECT_EQ(ch.format.name(), c.name);
    EXPECT_EQ(ch.format.half_bits(), c.half_bits) << c.name;
    std::string levels;
    for (std::uint32_t bit = 0; bit < c.levels.size(); ++bit) levels += ch.level(bit) ? '1' : '0';
    EXPECT_EQ(levels, c.levels) << c.name;
  }
}

}  // namespace
}  // namespace velmo::sim
