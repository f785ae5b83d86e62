/*
 * Turns register accesses and incoming bytes into timed characters, with scheduler events in place
 * of a bit-by-bit clock. A THR write fills tx_, start_sending() moves one byte at a time into
 * sending_, and the event at its end calls sent_character(), which starts the next. Bytes given to
 * receive() wait in arrivals_, pass one by one through receiving_ and reach rx_ in deliver(),
 * which loop-back uses too. The interrupt line is a level worked out from IER, the receive FIFO
 * and the overrun, time-out and THRE flags, so code that changes one of these must be followed by
 * update_interrupt().
 */
#include "models/uart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t FIFOEN = 1u << 0;
constexpr std::uint32_t RXFIFORES = 1u << 1;
constexpr std::uint32_t TXFIFORES = 1u << 2;
constexpr std::uint32_t TXEN = 1u << 7;
constexpr std::uint32_t MCR_LOOPBACK = 1u << 4;
constexpr std::uint32_t LCR_BREAK = 1u << 6;
// IER bits this model leaves out: the modem status and CTS enables (bits 3 and 7, which Table
// 204 uses though Table 198 shows them reserved) and the auto-baud enables (bits 8 and 9).
constexpr std::uint32_t kIerModelled = 0x007;
// Bits 0 to 3 and 7 to 9; the others are dropped on a write without a report.
constexpr std::uint32_t kIerWritable = 0x38F;
// Joined to each IIR value while FIFOEN is set, so a test for one source must first mask the low
// four bits.
constexpr std::uint32_t kIirFifoEnabled = 0xC0;

// The rates a terminal offers; the report names the nearest.
constexpr std::uint32_t kStandardRates[] = {300,   600,    1200,   2400,   4800,
                                            9600,  14400,  19200,  28800,  38400,
                                            57600, 115200, 230400, 460800, 921600};

std::string byte_text(std::uint8_t value) { return hex(value, 2); }

}  // namespace

Uart::Uart(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log)
    : scheduler_(&scheduler), diagnostics_(&diagnostics), log_(&log) {}

void Uart::report(Severity severity, std::string message) {
  diagnostics_->report(severity, std::string(name()), std::move(message));
}

// Leaves the handle empty. The event callbacks empty their own handle first, so a handle that is
// set stands for an event still to come.
void Uart::cancel(std::optional<Scheduler::EventId>& event) {
  if (event) scheduler_->cancel(*event);
  event.reset();
}

// The registers to their reset values (Table 193). The line outside keeps what it is sending:
// bytes queued for RXD still arrive, and are lost while the port has no clock.
void Uart::reset() {
  // The events go first: sent_character() and received_character() read sending_ and receiving_
  // unchecked, and both are emptied below.
  cancel(tx_event_);
  cancel(thre_event_);
  cancel(rx_event_);
  cancel(time_out_event_);
  dll_ = 1;
  dlm_ = ier_ = lcr_ = mcr_ = scr_ = fcr_ = 0;
  fdr_ = 0x10;
  ter_ = TXEN;
  overrun_ = thre_pending_ = tx_held_two_ = time_out_ = false;
  tx_.clear();
  rx_.clear();
  sending_.reset();
  receiving_.reset();
  // Lets the rate be reported again after a reset, even if it is the same.
  reported_clock_.reset();
  // A character half received is dropped with receiving_; only the bytes still queued get a new
  // start event. The list behind sent() is kept.
  if (!arrivals_.empty()) {
    rx_event_ = scheduler_->schedule_at(arrivals_.front().at, [this] { start_receiving(); });
  }
  update_interrupt();
}

// FCR 0x81 has 2 in bits 7:6, which gives a level of 8 bytes. With the FIFOs off, one byte is
// enough.
std::size_t Uart::trigger_level() const {
  static constexpr std::size_t kLevels[] = {1, 4, 8, 14};  // FCR bits 7:6 (Table 201)
  return (fcr_ & FIFOEN) != 0 ? kLevels[(fcr_ >> 6) & 3u] : 1;
}

std::uint32_t Uart::line_status() const {
  std::uint32_t lsr = 0;
  if (!rx_.empty()) lsr |= RDR;
  if (overrun_) lsr |= OE;
  // THRE looks at the FIFO alone, so it is set while the last byte is still being shifted out;
  // TEMT waits for that byte as well.
  if (tx_.empty()) lsr |= THRE;
  if (tx_.empty() && !sending_) lsr |= TEMT;
  return lsr;
}

// The highest enabled source, in the order of Table 200.
std::uint32_t Uart::interrupt_id() const {
  const std::uint32_t fifo = (fcr_ & FIFOEN) != 0 ? kIirFifoEnabled : 0;
  if ((ier_ & RXLIE) != 0 && overrun_) return kLineStatus | fifo;
  if ((ier_ & RBRIE) != 0) {
    if (!rx_.empty() && rx_.size() >= trigger_level()) return kDataAvailable | fifo;
    // Reached only below the trigger level: the time-out is how software learns of a few bytes
    // left in the FIFO.
    if (time_out_) return kTimeOut | fifo;
  }
  if ((ier_ & THREIE) != 0 && thre_pending_) return kThrEmpty | fifo;
  return kNoInterrupt | fifo;
}

// Bit 0 of IIR is 0 while an interrupt is pending: 0xC4 raises the line and 0xC1 lowers it.
void Uart::update_interrupt() { interrupt.set((interrupt_id() & kNoInterrupt) == 0); }

// DLM:DLL 4 with FDR 0x85 gives 16 × 4 × (8 + 5) = 832 over a MULVAL of 8, so 104 PCLK cycles per
// bit. The pclk field is 0 while the clock is off, and callers must test it before they schedule
// or divide by it.
UartBitClock Uart::bit_clock() const {
  const std::uint32_t divisor = std::max<std::uint32_t>(dlm_ << 8 | dll_, 1);  // §12.6.3
  const std::uint32_t mulval = std::max<std::uint32_t>((fdr_ >> 4) & 0xF, 1);
  const std::uint32_t divaddval = fdr_ & 0xF;
  return {16 * divisor * (mulval + divaddval), mulval, pclk_ticks()};
}

// Shows what a read would return, with none of its side effects; read() adds those.
std::optional<std::uint32_t> Uart::peek(std::uint32_t offset) const {
  const bool dlab = (lcr_ & LCR_DLAB) != 0;
  switch (offset) {
    case RBR:
      return dlab ? dll_ : (rx_.empty() ? 0u : rx_.front());
    case IER:
      return dlab ? dlm_ : ier_;
    case IIR:
      return interrupt_id();
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR:
      return line_status();
    case MSR:
      return 0u;  // the modem inputs are not modelled: all inactive
    case SCR:
      return scr_;
    case ACR:
      return 0u;
    case FDR:
      return fdr_;
    case TER:
      return ter_;
    case RS485CTRL:
    case RS485ADRMATCH:
    case RS485DLY:
      return 0u;
    default:
      return std::nullopt;
  }
}

std::optional<std::uint32_t> Uart::read(std::uint32_t offset) {
  // Taken before the side effects, so LSR still shows the OE that this read clears, and RBR the
  // byte it removes.
  const std::optional<std::uint32_t> value = peek(offset);
  if (offset == RBR && (lcr_ & LCR_DLAB) == 0 && !rx_.empty()) {
    rx_.pop_front();
    rx_activity();
  } else if (offset == LSR) {
    overrun_ = false;
  } else if (offset == IIR && (*value & 0xF) == kThrEmpty) {
    thre_pending_ = false;
  } else {
    return value;
  }
  update_interrupt();
  return value;
}

// False means that no register lies at the offset. Writes to read-only or unmodelled registers are
// accepted, with a report where one is due.
bool Uart::write(std::uint32_t offset, std::uint32_t value) {
  const bool dlab = (lcr_ & LCR_DLAB) != 0;
  switch (offset) {
    case RBR:
      if (dlab) {
        dll_ = value & 0xFF;
      } else {
        write_thr(value);
      }
      return true;
    case IER:
      if (dlab) {
        dlm_ = value & 0xFF;
        return true;
      }
      if ((value & ~kIerModelled & kIerWritable) != 0) {
        report(Severity::Unimplemented, "IER " + hex(value, 3) +
                                            ": the modem status and auto-baud interrupts are not "
                                            "modelled");
      }
      // Enabling THRE with the FIFO empty raises it at once, as a 16550 does.
      if ((value & THREIE) != 0 && (ier_ & THREIE) == 0 && tx_.empty()) thre_pending_ = true;
      ier_ = value & kIerWritable;
      update_interrupt();
      return true;
    case IIR:
      write_fcr(value);
      return true;
    case LCR:
      if ((value & LCR_BREAK) != 0) report(Severity::Unimplemented, "break control (LCR bit 6)");
      // Takes effect from the next character, since one on the line carries its own copy of the
      // format.
      lcr_ = value & 0xFF;
      return true;
    case SCR:
      scr_ = value & 0xFF;
      return true;
    case FDR:
      write_fdr(value);
      return true;
    case TER:
      // Clearing TXEN lets the character on the line finish, because only start_sending() looks at
      // it; setting it again sends what waits in the FIFO.
      ter_ = value & TXEN;
      start_sending();
      update_interrupt();
      return true;
    case LSR:
    case MSR:
      report(Severity::Violation, std::string(offset == LSR ? "LSR" : "MSR") + " is read-only");
      return true;
    case MCR:
    case ACR:
    case RS485CTRL:
    case RS485ADRMATCH:
    case RS485DLY:
      write_unmodelled(offset, value);
      return true;
    default:
      return false;
  }
}

void Uart::write_unmodelled(std::uint32_t offset, std::uint32_t value) {
  if (offset == MCR) {
    // The loop-back bit is the one that acts here; the other bits kept are read back and reported.
    mcr_ = value & 0xD3;
    if ((mcr_ & ~MCR_LOOPBACK) != 0) {
      report(Severity::Unimplemented,
             "MCR " + hex(mcr_, 2) + ": the modem lines and auto-RTS/CTS are not modelled");
    }
    return;
  }
  if (value == 0) return;
  report(Severity::Unimplemented, offset == ACR ? "auto-baud (ACR) is not modelled"
                                                : "RS-485 mode (RS485CTRL, RS485ADRMATCH, "
                                                  "RS485DLY) is not modelled");
}

void Uart::write_thr(std::uint32_t value) {
  if ((fcr_ & FIFOEN) == 0) {
    report(Severity::Violation, "THR written with the FIFOs disabled (FCR bit 0 must be 1)");
  }
  // Returns before the THRE state is touched, as the FIFO has not changed.
  if (tx_.full()) {
    report(Severity::Violation, "THR written with the transmit FIFO full: the byte is lost");
    return;
  }
  tx_.push_back(static_cast<std::uint8_t>(value & 0xFF));
  // On an idle line the first byte goes straight to the shift register, so a second write makes
  // the FIFO hold one byte and a third makes it hold two.
  if (tx_.size() >= 2) tx_held_two_ = true;
  // Must come before start_sending(), which may empty the FIFO again and schedule a new THRE event
  // that has to survive.
  thre_pending_ = false;
  cancel(thre_event_);
  start_sending();
  update_interrupt();
}

void Uart::write_fcr(std::uint32_t value) {
  // Noted before any clearing, so that THRE becomes pending only if this write threw away waiting
  // bytes.
  const bool was_empty = tx_.empty();
  // Writing 0x01 after reset turns into 0x07 here, and both FIFOs are cleared.
  if (((value ^ fcr_) & FIFOEN) != 0) {
    // Any change of FIFOEN clears both FIFOs (Table 201).
    value |= RXFIFORES | TXFIFORES;
    if ((value & FIFOEN) == 0) {
      report(Severity::Violation, "FCR bit 0 cleared: the FIFOs must stay enabled");
    }
  }
  if ((value & RXFIFORES) != 0) {
    rx_.clear();
    rx_activity();
  }
  if ((value & TXFIFORES) != 0) tx_.clear();
  if (!was_empty && tx_.empty()) thre_pending_ = true;
  // The reset bits act once and are not kept; only the enable and the trigger level are.
  fcr_ = value & 0xC1;
  update_interrupt();
}

void Uart::write_fdr(std::uint32_t value) {
  const std::uint32_t mulval = (value >> 4) & 0xF;
  const std::uint32_t divaddval = value & 0xF;
  if (mulval == 0 || divaddval >= mulval) {
    report(Severity::Violation, "FDR " + hex(value & 0xFF, 2) +
                                    ": MULVAL must be 1 to 15 and DIVADDVAL below it "
                                    "(UM10375 §12.6.15)");
  }
  if (sending_ || receiving_) {
    report(Severity::Violation, "FDR written while a character is on the line");
  }
  // Kept even when reported. A character on the line holds its own clock, so its end does not
  // move.
  fdr_ = value & 0xFF;
}

// Builds a character whose start bit falls now, with the format and clock copied in, so later
// register writes leave its timing alone. Gives nothing when the clock is off, and the caller
// decides what becomes of the byte.
std::optional<UartCharacter> Uart::character(std::uint8_t value, bool received) {
  const UartBitClock clock = bit_clock();
  if (clock.pclk == 0) {
    if (received) {
      report(Severity::Note,
             "byte " + byte_text(value) + " reaching RXD is lost: the UART has no clock");
    } else {
      report(Severity::Violation,
             "a byte waits in the transmit FIFO: UART_PCLK is off (UARTCLKDIV 0 or "
             "SYSAHBCLKCTRL bit 12 clear)");
    }
    return std::nullopt;
  }
  report_rate(clock);
  return UartCharacter{scheduler_->now(), value, received, {lcr_ & 0x3F}, clock};
}

// Speaks only when the clock differs from the one last reported, so a steady stream gives one
// note.
void Uart::report_rate(const UartBitClock& clock) {
  if (reported_clock_ == clock) return;
  reported_clock_ = clock;
  if ((fdr_ & 0xF) != 0 && dlm_ == 0 && dll_ < 3) {
    report(Severity::Violation,
           "DIVADDVAL above 0 needs a DLM:DLL of 3 or more (UM10375 "
           "§12.6.15)");
  }
  const double baud = clock.baud();
  // Distance is measured as a ratio, so a rate too fast or too slow by the same factor counts
  // alike: 7000 baud is nearer to 9600 than to 4800, though the plain difference says otherwise.
  const std::uint32_t nearest = *std::ranges::min_element(
      kStandardRates, {}, [baud](auto rate) { return std::abs(std::log(baud / rate)); });
  const std::uint32_t divisor = std::max<std::uint32_t>(dlm_ << 8 | dll_, 1);
  char text[160];
  std::snprintf(text, sizeof text,
                "%.0f baud (UART_PCLK %.0f Hz, DLM:DLL %u, DIVADDVAL %u, MULVAL %u): %+.2f %% "
                "from %u",
                baud, static_cast<double>(kTicksPerSecond) / static_cast<double>(clock.pclk),
                divisor, fdr_ & 0xF, clock.mulval, (baud / nearest - 1) * 100, nearest);
  report(Severity::Note, text);
}

// Does nothing while a character is being sent, the FIFO is empty or TXEN is clear, so it can be
// called after any change to these.
void Uart::start_sending() {
  if (sending_ || tx_.empty() || (ter_ & TXEN) == 0) return;
  const std::optional<UartCharacter> c = character(tx_.front(), false);
  if (!c) return;
  // Removed only once the character exists: with the clock off the byte stays in the FIFO for a
  // later call.
  tx_.pop_front();
  sending_ = c;
  if ((mcr_ & MCR_LOOPBACK) == 0) {
    if (txd_routed()) {
      log_->declare(uart_record_format()).push_back(c->record());
    } else {
      report(Severity::Violation, "a byte sent with TXD (PIO1_7) not given to the UART in IOCON");
    }
  }
  tx_event_ = scheduler_->schedule_at(c->end(), [this] { sent_character(); });
  // Last, because thr_emptied() reads the times of the character in sending_.
  if (tx_.empty()) thr_emptied();
}

// THRE is set: its interrupt at once when the FIFO held two bytes since THRE was last set,
// else after the character's time less its stop bits (§12.6.5).
void Uart::thr_emptied() {
  if (tx_held_two_) {
    thre_pending_ = true;
  } else {
    const UartCharacter& c = *sending_;
    // For 8N1 this is 20 - 2 = 18 half bits, nine bit times after the start edge.
    const Ticks at =
        c.begin + c.clock.at_half_bits(c.format.half_bits() - c.format.stop_half_bits());
    thre_event_ = scheduler_->schedule_at(at, [this] {
      thre_event_.reset();
      thre_pending_ = true;
      update_interrupt();
    });
  }
  tx_held_two_ = false;
}

void Uart::sent_character() {
  tx_event_.reset();
  // Copied because sending_ must be empty before start_sending() will take the next byte.
  const UartCharacter c = *sending_;
  sending_.reset();
  // Loop-back and routing are looked at again here, so a change during the character decides where
  // it ends up, while the bus log went by the state at its start.
  if ((mcr_ & MCR_LOOPBACK) != 0) {
    deliver(c.value);
  } else if (txd_routed()) {
    sent_.push_back({c.begin, c.end(), c.value});
  }
  start_sending();
  update_interrupt();
}

// Every byte gets the same arrival time. A start event is made only for an idle line; otherwise
// the chain of events already under way reaches the new bytes.
void Uart::receive(Ticks at, std::span<const std::uint8_t> bytes) {
  const bool idle = arrivals_.empty() && !receiving_;
  for (const std::uint8_t byte : bytes) arrivals_.push_back({at, byte});
  if (idle && !arrivals_.empty()) {
    cancel(rx_event_);
    rx_event_ = scheduler_->schedule_at(at, [this] { start_receiving(); });
  }
}

void Uart::start_receiving() {
  rx_event_.reset();
  if (arrivals_.empty()) return;
  const Arrival next = arrivals_.front();
  // Out of the queue before the checks, so a lost byte is not tried again.
  arrivals_.pop_front();
  std::optional<UartCharacter> c = character(next.value, true);
  if (c && !rxd_routed()) {
    report(Severity::Note, "byte " + byte_text(next.value) +
                               " reaching RXD is lost: PIO1_6 is not given to the UART in IOCON");
    c.reset();
  }
  if (!c) {
    if (!arrivals_.empty()) {
      // A lost byte takes no character time: the next is scheduled by its own arrival time.
      rx_event_ = scheduler_->schedule_at(arrivals_.front().at, [this] { start_receiving(); });
    }
    return;
  }
  receiving_ = c;
  log_->declare(uart_record_format()).push_back(c->record());
  // The same handle serves the start and the end of a character, as only one of the two is ever
  // awaited.
  rx_event_ = scheduler_->schedule_at(c->end(), [this] { received_character(); });
}

void Uart::received_character() {
  rx_event_.reset();
  const std::uint8_t value = receiving_->value;
  receiving_.reset();
  deliver(value);
  if (!arrivals_.empty()) {
    rx_event_ = scheduler_->schedule_at(arrivals_.front().at, [this] { start_receiving(); });
  }
  update_interrupt();
}

// A character assembled in the receive shift register: into the FIFO, or lost with OE set when
// the FIFO is full (Table 205).
void Uart::deliver(std::uint8_t value) {
  // The bytes already held stay, the new one is dropped, and the time-out is not restarted.
  if (rx_.full()) {
    overrun_ = true;
  } else {
    rx_.push_back(value);
    rx_activity();
  }
}

// Restarts the time-out after a byte enters or leaves the FIFO or it is cleared. For 8N1 the wait
// is 4 × 20 half bits, or 40 bit times, at the present LCR and divisors. An empty FIFO or a
// stopped clock leaves no time-out pending.
void Uart::rx_activity() {
  cancel(time_out_event_);
  time_out_ = false;
  const UartBitClock clock = bit_clock();
  if (rx_.empty() || clock.pclk == 0) return;
  const UartCharacterFormat format{lcr_ & 0x3F};
  time_out_event_ =
      scheduler_->schedule_in(clock.at_half_bits(kTimeOutCharacters * format.half_bits()), [this] {
        time_out_event_.reset();
        time_out_ = true;
        update_interrupt();
      });
}

}  // namespace velmo::sim
