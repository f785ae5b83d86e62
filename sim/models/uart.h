#pragma once
// The LPC1343's UART (0x40008000), a 16550-style port with 16-byte receive and transmit FIFOs
// (UM10375 chapter 12; register map Table 193).
//
// Modelled: RBR, THR, DLL, DLM (with LCR's DLAB), IER (RBRIE, THREIE, RXLIE), IIR, FCR (FIFO
// enable and resets, the receive trigger level 1/4/8/14), LCR (word length, stop bits, parity),
// LSR (RDR, OE, THRE, TEMT), SCR, FDR and TER (TXEN), and MCR's loop-back. A character takes
// the bit time Eq. 3 of §12.6.15 gives, from UART_PCLK (the main clock over UARTCLKDIV): the
// transmitter moves a byte from the FIFO into its shift register when that is idle and TXEN is
// set, and sends it bit by bit; a received character is in the FIFO at the end of its last stop
// bit. The interrupt identification follows Table 200: receive line status (overrun) first,
// then receive data at the trigger level and the character time-out, then THRE; IIR reports the
// highest enabled source, reading LSR clears the line status, reading RBR the data and the
// time-out, and reading IIR (when it shows THRE) or writing THR clears THRE. THRE is delayed by
// a character time less its stop bits when the FIFO has not held two bytes since THRE was last
// set (§12.6.5). The time-out comes four character times (the middle of the 3.5 to 4.5 that
// Table 200 gives) after the last character entered or left a non-empty receive FIFO. Each
// baud rate the port first runs at is reported as a note with its error from the nearest
// standard rate. A DLM:DLL of 0 counts as 1 (§12.6.3).
//
// Reported: THR written with the transmit FIFO full (the byte is lost; the manual does not say
// what happens), FCR's FIFO enable cleared (the manual says it must not be), an FDR outside the
// limits of §12.6.15 (MULVAL 0 counts as 1) or written while a character is on the line, a
// character sent with UART_PCLK off (it waits for the next THR write) or with TXD not given to
// the block in IOCON (it is not on the wire), a byte reaching RXD with the receiver unclocked
// or RXD not given to the block (it is lost).
//
// Left out (reported when used): the modem lines (DTR, RTS, auto-RTS and auto-CTS, the modem
// status interrupt; MSR reads 0, the inputs inactive), break control, auto-baud (ACR and IIR
// bits 8-9) and RS-485 (RS485CTRL, RS485ADRMATCH, RS485DLY). This chip's UART has no IrDA mode.
// Not modelled: parity, framing and break errors on received characters (the board's side sends
// well-formed characters in the format LCR sets, so LSR's PE, FE, BI and RXFE stay 0), and the
// wait for the next 16× clock edge before a start bit.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/peripheral.h"
#include "models/uart-line.h"

namespace velmo::sim {

class BoardDevice;
struct DeviceContext;

class Uart final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40008000;
  static constexpr std::uint32_t RBR = 0x000;  // THR on a write, DLL with DLAB set
  static constexpr std::uint32_t IER = 0x004;  // DLM with DLAB set
  static constexpr std::uint32_t IIR = 0x008;  // FCR on a write
  static constexpr std::uint32_t LCR = 0x00C;
  static constexpr std::uint32_t MCR = 0x010;
  static constexpr std::uint32_t LSR = 0x014;
  static constexpr std::uint32_t MSR = 0x018;
  static constexpr std::uint32_t SCR = 0x01C;
  static constexpr std::uint32_t ACR = 0x020;
  static constexpr std::uint32_t FDR = 0x028;
  static constexpr std::uint32_t TER = 0x030;
  static constexpr std::uint32_t RS485CTRL = 0x04C;
  static constexpr std::uint32_t RS485ADRMATCH = 0x050;
  static constexpr std::uint32_t RS485DLY = 0x054;

  // LSR bits (Table 205).
  static constexpr std::uint32_t RDR = 1u << 0;
  static constexpr std::uint32_t OE = 1u << 1;
  static constexpr std::uint32_t THRE = 1u << 5;
  static constexpr std::uint32_t TEMT = 1u << 6;
  // IER bits (Table 198).
  static constexpr std::uint32_t RBRIE = 1u << 0;
  static constexpr std::uint32_t THREIE = 1u << 1;
  static constexpr std::uint32_t RXLIE = 1u << 2;
  // IIR's INTSTATUS and INTID (Table 199, 200).
  static constexpr std::uint32_t kNoInterrupt = 0x1;
  static constexpr std::uint32_t kLineStatus = 0x6;
  static constexpr std::uint32_t kDataAvailable = 0x4;
  static constexpr std::uint32_t kTimeOut = 0xC;
  static constexpr std::uint32_t kThrEmpty = 0x2;
  static constexpr std::uint32_t LCR_DLAB = 1u << 7;

  static constexpr std::size_t kFifoDepth = 16;
  static constexpr std::uint32_t kTimeOutCharacters = 4;

  // A character the board's side of the line took off TXD.
  struct Sent {
    Ticks begin;
    Ticks end;
    std::uint8_t value;
  };

  Uart(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log);

  std::string_view name() const override { return "uart"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override;
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  bool read_has_side_effect(std::uint32_t offset) const override {
    return (offset == RBR && (lcr_ & LCR_DLAB) == 0) || offset == IIR || offset == LSR;
  }

  InterruptLine interrupt;
  // The board's wiring: ticks per UART_PCLK cycle, 0 while the port has no clock (UARTCLKDIV
  // 0 or its SYSAHBCLKCTRL bit clear); whether IOCON gives TXD and RXD to the block.
  std::function<Ticks()> pclk_ticks = [] { return Ticks{0}; };
  std::function<bool()> txd_routed = [] { return true; };
  std::function<bool()> rxd_routed = [] { return true; };

  // The board's side of the line. Bytes queued to reach RXD from `at`, one after another: each
  // starts when the one before has ended, in the format and at the rate the receiver is set to.
  void receive(Ticks at, std::span<const std::uint8_t> bytes);
  // What the port sent on TXD, in order.
  const std::vector<Sent>& sent() const { return sent_; }
  // Bytes given to receive() that have not reached the receive FIFO yet (the one on RXD now
  // counted), for a host that feeds the line no faster than it carries them.
  std::size_t bytes_to_receive() const { return arrivals_.size() + (receiving_ ? 1 : 0); }
  // The receiver has its clock and RXD: a byte reaching it now is not lost.
  bool can_receive() const { return pclk_ticks() != 0 && rxd_routed(); }

  std::uint32_t line_status() const;
  std::uint32_t interrupt_id() const;
  // The 16× clock the divisors give now (the PCLK as pclk_ticks says).
  UartBitClock bit_clock() const;

 private:
  // Sixteen bytes in place (the run loop reads LSR at every poll of a wait).
  class Fifo {
   public:
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == kFifoDepth; }
    std::size_t size() const { return size_; }
    std::uint8_t front() const { return bytes_[head_]; }
    void pop_front() {
      head_ = (head_ + 1) % kFifoDepth;
      --size_;
    }
    void push_back(std::uint8_t byte) {
      bytes_[(head_ + size_) % kFifoDepth] = byte;
      ++size_;
    }
    void clear() { head_ = size_ = 0; }

   private:
    std::array<std::uint8_t, kFifoDepth> bytes_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };
  struct Arrival {
    Ticks at;
    std::uint8_t value;
  };

  std::size_t trigger_level() const;
  void write_thr(std::uint32_t value);
  void write_fcr(std::uint32_t value);
  void write_fdr(std::uint32_t value);
  void write_unmodelled(std::uint32_t offset, std::uint32_t value);
  void start_sending();
  void sent_character();
  void thr_emptied();
  void start_receiving();
  void received_character();
  void deliver(std::uint8_t value);
  void rx_activity();
  void cancel(std::optional<Scheduler::EventId>& event);
  std::optional<UartCharacter> character(std::uint8_t value, bool received);
  void report_rate(const UartBitClock& clock);
  void update_interrupt();
  void report(Severity severity, std::string message);

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;

  std::uint32_t dll_ = 1;
  std::uint32_t dlm_ = 0;
  std::uint32_t ier_ = 0;
  std::uint32_t lcr_ = 0;
  std::uint32_t mcr_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t fdr_ = 0x10;
  std::uint32_t ter_ = 0x80;
  std::uint32_t fcr_ = 0;  // FIFO enable and trigger level as last written
  bool overrun_ = false;
  bool thre_pending_ = false;
  bool tx_held_two_ = false;  // the FIFO held two bytes at once since THRE was last set
  bool time_out_ = false;
  Fifo tx_;
  Fifo rx_;
  std::optional<UartCharacter> sending_;
  std::optional<UartCharacter> receiving_;
  std::deque<Arrival> arrivals_;
  std::optional<Scheduler::EventId> tx_event_;
  std::optional<Scheduler::EventId> thre_event_;
  std::optional<Scheduler::EventId> rx_event_;
  std::optional<Scheduler::EventId> time_out_event_;
  std::optional<UartBitClock> reported_clock_;
  std::vector<Sent> sent_;
};

// The UART as a block of the chip, for the board's list (models/uart-device.cpp).
std::unique_ptr<BoardDevice> make_uart_device(const DeviceContext& chip);

}  // namespace velmo::sim
