/*
 * Drives the SSP port model through its registers and checks status bits, frame timing, FIFO
 * limits and reported violations. A DR write starts or queues a frame, advancing the scheduler
 * lets it finish, and the outcome is then read from SR and DR, the recording target, the bus log
 * or the diagnostics. Time is counted in 72 MHz ticks and moves only when a test advances it, so a
 * frame's end can be pinned by sampling one tick before it and again on it.
 */
#include "models/ssp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::sim {
namespace {

// Keeps a copy of each frame handed to it and answers with `drive`. While `drive` is empty nothing
// answers, and the port then receives ones: 0xFF for an 8-bit frame.
class RecordingTarget : public SpiTarget {
 public:
  std::optional<std::uint16_t> drive;
  std::vector<SpiFrameOnWire> frames;
  std::optional<std::uint16_t> transfer(const SpiFrameOnWire& frame) override {
    frames.push_back(frame);
    return drive;
  }
};

class SspTest : public ::testing::Test {
 protected:
  // The constructor body runs after all members are built, so `target`, though declared last,
  // exists when it is attached.
  SspTest() { ssp.attach(target); }
  // The firmware's set-up for 100 kHz, mode 3: CR0 0xC7 with SCR 179, CPSR 4, enabled.
  void setup_100khz() {
    ssp.write(Ssp::CR0, 0xC7 | (179u << 8));
    ssp.write(Ssp::CPSR, 4);
    ssp.write(Ssp::CR1, Ssp::SSE);
  }
  std::uint32_t sr() { return *ssp.read(Ssp::SR); }
  // The newest report, which must be a violation, as its message.
  std::string last_violation() const {
    // Both fallback texts differ from any expected message, so a failed comparison shows what was
    // there instead of reading past an empty list.
    if (diagnostics.reports().empty()) return "<no report>";
    const Report& r = diagnostics.reports().back();
    return r.severity == Severity::Violation ? r.message : "<not a violation: " + r.message + ">";
  }

  Scheduler scheduler;
  Diagnostics diagnostics;
  BusLog log;
  Ticks pclk = 1;  // 72 MHz
  // The lambda reads `pclk` when it is called, so a test can change the clock period after
  // construction. The members passed in stand above `ssp` because members are initialised in
  // declaration order.
  Ssp ssp{scheduler, diagnostics, log, [this] { return pclk; }};
  RecordingTarget target;
};

TEST_F(SspTest, BsyLastsExactlyTheFrameTimeThenTheReceivedFrameIsThere) {
  setup_100khz();
  EXPECT_EQ(sr(), Ssp::TFE | Ssp::TNF);
  // Starting away from time 0 makes the logged begin and end prove that they are absolute times.
  scheduler.advance_to(1'000);
  ssp.write(Ssp::DR, 0xAF);
  constexpr Ticks kFrame = 8 * 4 * 180;  // 80 µs: 100 kHz
  // TFE is masked out here; the point is that the port is busy, can take more, and has received
  // nothing yet.
  EXPECT_EQ(sr() & (Ssp::BSY | Ssp::TNF | Ssp::RNE), Ssp::BSY | Ssp::TNF);
  scheduler.advance_to(1'000 + kFrame - 1);
  EXPECT_TRUE(sr() & Ssp::BSY);
  EXPECT_FALSE(sr() & Ssp::RNE);
  // 8 bits x 4 x 180 is 5760 ticks, so the frame ends at 6760: still busy at 6759, received at
  // 6760.
  scheduler.advance_to(1'000 + kFrame);
  EXPECT_EQ(sr(), Ssp::TFE | Ssp::TNF | Ssp::RNE);
  EXPECT_EQ(*ssp.read(Ssp::DR), 0xFFu) << "nothing drives MISO";
  // The DR read above took the only received frame out of the FIFO, so RNE drops.
  EXPECT_FALSE(sr() & Ssp::RNE);

  ASSERT_EQ(target.frames.size(), 1u);
  EXPECT_EQ(target.frames[0].mosi, 0xAF);
  EXPECT_TRUE(target.frames[0].cpol && target.frames[0].cpha);
  ASSERT_EQ(log.spi.size(), 1u);
  EXPECT_EQ(log.spi[0].begin, 1'000u);
  EXPECT_EQ(log.spi[0].end, 1'000 + kFrame);
  // One bit lasts CPSR x (SCR + 1) = 4 x 180 = 720 ticks, an eighth of the frame.
  EXPECT_EQ(log.spi[0].bit_time, 720u);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));
}

// One rate setting and its predicted frame length. `pclk` is the port clock's period in ticks, and
// `frame_time` is (DSS + 1) x CPSR x (SCR + 1) x pclk.
struct TimingCase {
  std::uint32_t cr0;
  std::uint32_t cpsr;
  Ticks pclk;
  Ticks frame_time;
};

class SspTimingTest : public SspTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(SspTimingTest, FrameTimeIsBitsTimesPrescaleTimesScrPlusOne) {
  const TimingCase& c = GetParam();
  pclk = c.pclk;
  ssp.write(Ssp::CR0, c.cr0);
  ssp.write(Ssp::CPSR, c.cpsr);
  ssp.write(Ssp::CR1, Ssp::SSE);
  ssp.write(Ssp::DR, 0x1234);
  // The frame was written at time 0, so its length is also the absolute time of its end.
  scheduler.advance_to(c.frame_time - 1);
  EXPECT_TRUE(sr() & Ssp::BSY);
  scheduler.advance_to(c.frame_time);
  EXPECT_FALSE(sr() & Ssp::BSY);
}

// The cases run from short to long frames: DSS 3 with prescaler 2 and a 6-tick clock gives 4 x 2 x
// 6 = 48 ticks, while the largest dividers give 16 x 254 x 256 x 2 = 2,080,768.
INSTANTIATE_TEST_SUITE_P(Rates, SspTimingTest,
                         ::testing::Values(TimingCase{0x07, 2, 1, 8 * 2},  // 36 MHz
                                           TimingCase{0x07 | (4u << 8), 2, 1, 8 * 2 * 5},
                                           TimingCase{0xC7 | (179u << 8), 4, 1, 8 * 4 * 180},
                                           TimingCase{0x0F | (255u << 8), 254, 2,
                                                      16 * 254 * 256 * 2},
                                           TimingCase{0x03, 2, 6, 4 * 2 * 6}));

TEST_F(SspTest, EightFramesFillTheTransmitFifoAndGoOutBackToBack) {
  setup_100khz();
  // No time passes between these writes: frame 0 moves to the shifter and frames 1 to 8 fill the
  // eight FIFO places.
  for (int i = 0; i < 9; ++i) ssp.write(Ssp::DR, static_cast<std::uint32_t>(i));
  // The first left the FIFO at once, so nine fit; a tenth does not.
  EXPECT_FALSE(sr() & Ssp::TNF);
  EXPECT_FALSE(diagnostics.has(Severity::Violation));
  ssp.write(Ssp::DR, 9);
  EXPECT_EQ(last_violation(), "DR written with the transmit FIFO full: the frame is lost");
  constexpr Ticks kFrame = 8 * 4 * 180;
  // After eight frame times, 46,080 ticks, eight frames have been received and none read, so the
  // receive FIFO is full.
  scheduler.advance_to(8 * kFrame);
  EXPECT_TRUE(sr() & Ssp::RFF);
  EXPECT_TRUE(sr() & Ssp::BSY) << "the ninth is still on the wire";
  scheduler.advance_to(9 * kFrame);
  // Nine, not ten: the write made while the FIFO was full never reaches the wire. The ninth does,
  // but its received half finds no room and is the overrun reported below.
  ASSERT_EQ(target.frames.size(), 9u);
  EXPECT_EQ(target.frames[8].begin, 8 * kFrame);
  EXPECT_EQ(last_violation(), "receive FIFO overrun: the frame is lost");
  for (int i = 0; i < 8; ++i) ssp.read(Ssp::DR);
  EXPECT_FALSE(sr() & Ssp::RNE);
}

TEST_F(SspTest, WhatTheDeviceDrivesIsReceivedAndLoopBackStaysOffTheWires) {
  setup_100khz();
  target.drive = 0x3C;
  ssp.write(Ssp::DR, 0x00);
  scheduler.advance_to(100'000);
  EXPECT_EQ(*ssp.read(Ssp::DR), 0x3Cu);
  // The target would still answer 0x3C, so reading back 0x81 and an unchanged frame count show
  // that loop-back bypasses it.
  ssp.write(Ssp::CR1, Ssp::SSE | Ssp::LBM);
  ssp.write(Ssp::DR, 0x81);
  scheduler.advance_to(200'000);
  EXPECT_EQ(*ssp.read(Ssp::DR), 0x81u);
  EXPECT_EQ(target.frames.size(), 1u);
}

TEST_F(SspTest, FramesWaitWhileThePortIsDisabledOrHasNoClock) {
  ssp.write(Ssp::CR0, 0x07);
  ssp.write(Ssp::CPSR, 2);
  ssp.write(Ssp::DR, 0x55);
  // At 8 x 2 = 16 ticks a frame, 1,000 ticks would be ample if the disabled port were shifting.
  scheduler.advance_to(1'000);
  EXPECT_TRUE(target.frames.empty());
  EXPECT_TRUE(sr() & Ssp::BSY) << "a frame waits in the FIFO";
  pclk = 0;  // SSP0CLKDIV = 0
  // Enabling the port with a frame waiting and a clock period of 0 must report the missing clock
  // and leave the frame unsent.
  ssp.write(Ssp::CR1, Ssp::SSE);
  scheduler.advance_to(2'000);
  EXPECT_TRUE(target.frames.empty());
  EXPECT_EQ(last_violation(), "frame queued but the SSP0 clock is off");
}

TEST_F(SspTest, ReadsOfAnEmptyFifoAndTheSideEffectFlag) {
  // Reading an empty receive FIFO yields 0 and reports nothing.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(*ssp.read(Ssp::DR), 0u);
  EXPECT_TRUE(diagnostics.reports().empty());
  // A DR read takes a frame out of the FIFO, while an SR read changes nothing.
  EXPECT_TRUE(ssp.read_has_side_effect(Ssp::DR));
  EXPECT_FALSE(ssp.read_has_side_effect(Ssp::SR));
  EXPECT_FALSE(ssp.read(0x024).has_value());
}

TEST_F(SspTest, ChangingTheRateMidFrameAndInterruptRegistersAreReported) {
  setup_100khz();
  ssp.write(Ssp::DR, 1);
  // Time stands still through both writes, so the frame begun above is in flight for each.
  ssp.write(Ssp::CPSR, 2);
  EXPECT_EQ(last_violation(), "CPSR written while a frame is being shifted");
  ssp.write(Ssp::CR0, 0x07);
  EXPECT_EQ(last_violation(), "CR0 written while a frame is being shifted");
  // Clearing drops the two violations, so the count below covers the IMSC write alone.
  diagnostics.clear();
  ssp.write(Ssp::IMSC, 0x4);
  ASSERT_EQ(diagnostics.reports().size(), 1u);
  EXPECT_EQ(diagnostics.reports()[0].severity, Severity::Unimplemented);
  EXPECT_EQ(diagnostics.reports()[0].message, "SSP0 interrupts are not modelled");
}

}  // namespace
}  // namespace velmo::sim

namespace velmo::sim {
namespace {

// What the port does with values its registers do not take: CPSR's bit 0 reads 0, so an odd
// prescaler runs as the even one below it; a frame size below 4 bits is refused.
TEST_F(SspTest, CpsrBitZeroReadsZeroAndAnOddWriteIsAViolation) {
  ssp.write(Ssp::CR0, 0x07);
  ssp.write(Ssp::CPSR, 5);
  EXPECT_EQ(*ssp.read(Ssp::CPSR), 4u);
  EXPECT_EQ(last_violation(), "CPSR 5 is odd; bit 0 always reads 0, so the prescaler is 4");
  ssp.write(Ssp::CR1, Ssp::SSE);
  ssp.write(Ssp::DR, 0x5A);
  // Bit 0 is dropped from 5, leaving 4, so the frame takes 8 x 4 = 32 ticks; a prescaler of 5
  // would keep it busy until 40.
  scheduler.advance_to(8 * 4 - 1);
  EXPECT_TRUE(sr() & Ssp::BSY);
  scheduler.advance_to(8 * 4);
  EXPECT_FALSE(sr() & Ssp::BSY) << "eight bits of a prescaler of 4";
}

TEST_F(SspTest, UnsupportedFrameSizesAreViolations) {
  for (std::uint32_t dss = 0; dss < 16; ++dss) {
    // A new sink and port for each size keep one size's report from counting towards the next. No
    // frame is sent, so the shared scheduler and log do not matter.
    Diagnostics fresh;
    Ssp port{scheduler, fresh, log, [] { return Ticks{1}; }};
    port.write(Ssp::CR0, dss);
    EXPECT_EQ(fresh.has(Severity::Violation), dss < 3) << "DSS " << dss;
    if (dss < 3) {
      ASSERT_EQ(fresh.reports().size(), 1u) << "DSS " << dss;
      EXPECT_EQ(fresh.reports()[0].message, "CR0 DSS " + std::to_string(dss) +
                                                " asks for a frame of " + std::to_string(dss + 1) +
                                                " bits; the port takes 4 to 16 (DSS 3 to 15)");
    }
  }
}

}  // namespace
}  // namespace velmo::sim
