#pragma once
// The LPC1343's SSP0 port (0x40040000) as an SPI master.
//
// Modelled: CR0 (DSS, FRF, CPOL, CPHA, SCR), CR1 (LBM, SSE, MS, SOD), DR, SR, CPSR; 8-frame
// transmit and receive FIFOs; SR's TFE, TNF, RNE, RFF and BSY. A frame leaves the transmit FIFO
// as soon as the port is enabled and idle, and takes (DSS + 1) bits × CPSR × (SCR + 1) cycles of
// the SSP clock; BSY is set from the write of DR (or from enabling) until the last frame is done.
// Each frame goes to the SPI devices with its clock mode when it is complete; what they drive on
// MISO is received, and an undriven MISO reads all ones (0xFF). Loop-back returns the frame sent
// and puts nothing on the wires.
//
// Register facts (UM10375 §14, Tables 241-251): CR0 DSS is the frame size minus
// one, 4 to 16 bits, and DSS 0-2 are not supported: such a frame is a violation and goes out as
// 4 bits; CPSR's bit 0 always reads 0, so the prescaler is even (2 to 254) and an odd write is a
// violation whose bit 0 is dropped; CR1 bits 31:4 and CR0 bits 31:16 are reserved.
//
// Reported: a frame with no SSP clock (SSP0CLKDIV 0) or a CPSR below 2 (it stays queued), an odd
// CPSR written, an unsupported DSS, DR written with the transmit FIFO full (the frame is
// lost), a receive overrun (the frame is lost), CR0 or CPSR written while a frame is shifted, MS
// changed while the port is enabled, MOSI or SCK not given to the block in IOCON, and any use of
// IMSC, RIS, MIS and ICR (kept, but no interrupt is raised).
//
// Left out: slave mode, the TI and Microwire frame formats (reported, shifted as SPI), the
// port's own SSEL line (the board selects its LCD with a GPIO pin), the receive time-out, and the
// few PCLK cycles between a DR write and the first clock edge.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "core/interrupt-line.h"
#include "core/scheduler.h"
#include "models/bus-log.h"
#include "models/peripheral.h"
#include "models/spi-target.h"

namespace velmo::sim {

class Ssp final : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x40040000;
  static constexpr std::uint32_t CR0 = 0x000;
  static constexpr std::uint32_t CR1 = 0x004;
  static constexpr std::uint32_t DR = 0x008;
  static constexpr std::uint32_t SR = 0x00C;
  static constexpr std::uint32_t CPSR = 0x010;
  static constexpr std::uint32_t IMSC = 0x014;
  static constexpr std::uint32_t RIS = 0x018;
  static constexpr std::uint32_t MIS = 0x01C;
  static constexpr std::uint32_t ICR = 0x020;

  // SR bits.
  static constexpr std::uint32_t TFE = 1u << 0;
  static constexpr std::uint32_t TNF = 1u << 1;
  static constexpr std::uint32_t RNE = 1u << 2;
  static constexpr std::uint32_t RFF = 1u << 3;
  static constexpr std::uint32_t BSY = 1u << 4;
  // CR1 bits.
  static constexpr std::uint32_t LBM = 1u << 0;
  static constexpr std::uint32_t SSE = 1u << 1;
  static constexpr std::uint32_t MS = 1u << 2;
  static constexpr std::uint32_t SOD = 1u << 3;

  static constexpr std::size_t kFifoDepth = 8;

  // `pclk_ticks`: the period of the SSP clock in ticks, 0 when it is off.
  Ssp(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log,
      std::function<Ticks()> pclk_ticks);

  std::string_view name() const override { return "ssp0"; }
  std::optional<std::uint32_t> read(std::uint32_t offset) override;
  std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
  bool write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;
  bool read_has_side_effect(std::uint32_t offset) const override { return offset == DR; }

  // The block's interrupt line; nothing raises it yet (IMSC is not acted on).
  InterruptLine interrupt;
  void attach(SpiTarget& target) { targets_.push_back(&target); }
  // The board's pin check: true when MOSI and SCK are given to the block.
  std::function<bool()> pins_routed;

  std::uint32_t status() const;
  // Ticks per bit with the current settings; 0 when the port has no clock.
  Ticks bit_time() const;

 private:
  struct Frame {
    Ticks begin;
    Ticks end;
    std::uint16_t mosi;
    int bits;
    Ticks bit_time;
    bool cpol;
    bool cpha;
  };
  int frame_bits() const { return static_cast<int>(cr0_ & 0xF) + 1; }
  std::uint16_t frame_mask() const { return static_cast<std::uint16_t>((1u << frame_bits()) - 1); }
  void try_start();
  void finish();
  void report(Severity severity, std::string message);

  Scheduler* scheduler_;
  Diagnostics* diagnostics_;
  BusLog* log_;
  std::function<Ticks()> pclk_ticks_;
  std::vector<SpiTarget*> targets_;

  std::uint32_t cr0_ = 0;
  std::uint32_t cr1_ = 0;
  std::uint32_t cpsr_ = 0;
  std::uint32_t imsc_ = 0;
  std::uint32_t ris_ = 0;
  // The port's FIFOs: eight frames each, held in place (the run loop reads the status at
  // every poll of a wait).
  class Fifo {
   public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    std::uint16_t front() const { return frames_[head_]; }
    void pop_front() {
      head_ = (head_ + 1) % kFifoDepth;
      --size_;
    }
    void push_back(std::uint16_t frame) {
      frames_[(head_ + size_) % kFifoDepth] = frame;
      ++size_;
    }
    void clear() { head_ = size_ = 0; }

   private:
    std::array<std::uint16_t, kFifoDepth> frames_{};
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };
  Fifo tx_;
  Fifo rx_;
  std::optional<Frame> shifting_;
  std::optional<Scheduler::EventId> event_;
  bool reported_stall_ = false;
};

}  // namespace velmo::sim
