// The UART echo program of our own (uart-echo-image/program.S) with bytes from outside through
// the door: 115200 8N1 with the fractional divider from the 12 MHz IRC, interrupt-driven. Each
// byte is on RXD for its character time, the receive data interrupt is taken at the end of its
// stop bit, and its echo leaves at the handler's store to THR, to the tick; the history gives
// the bytes again on a replay.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/machine.h"
#include "models/uart-line.h"
#include "simulator/history.h"

namespace velmo::sim {
namespace {

// 115385 baud from the 12 MHz IRC: a bit is 16 × 4 × (8 + 5) / 8 = 104 PCLK cycles of 6 ticks;
// 8N1 is ten bits (UM10375 §12.6.15, Table 202).
constexpr Ticks kCycle = 6;
constexpr Ticks kBit = 104 * kCycle;
constexpr Ticks kCharacter = 10 * kBit;  // 86.67 µs
constexpr std::uint32_t kUartInterrupt = 16 + 46;
// From the first cycle of exception entry to the store to THR: the 12 cycles of entry with
// zero-wait memory (Cortex-M3 TRM, 5.5.1; the program sets FLASHTIM to one clock), then the
// handler's two literal loads and its RBR load, pipelined (2 + 1 + 1 cycles, TRM 18.3).
constexpr Ticks kEntryToThr = (12 + 4) * kCycle;
// The idle loop's branch takes 1 + P = 3 cycles (P = 2, TRM 18.3): an interrupt waits for the
// pass under way to end.
constexpr Ticks kIdlePass = 3 * kCycle;

std::vector<UartCharacter> characters(const Simulator& sim, bool received) {
  std::vector<UartCharacter> out;
  const auto channel = sim.bus_log().records.find(uart_record_format()->name());
  if (channel == sim.bus_log().records.end()) return out;
  for (const LogRecord& r : channel->second.entries) {
    const UartCharacter c = UartCharacter::from(r);
    if (c.received == received) out.push_back(c);
  }
  return out;
}

std::string values(const std::vector<UartCharacter>& characters) {
  std::string text;
  for (const UartCharacter& c : characters) text += static_cast<char>(c.value);
  return text;
}

std::vector<Ticks> uart_entries(const Simulator& sim) {
  std::vector<Ticks> times;
  for (const ExceptionEvent& e : sim.exception_log()) {
    if (e.entry && e.number == kUartInterrupt) times.push_back(e.time);
  }
  return times;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

SimulatorOptions strict() {
  SimulatorOptions options;
  options.strict = true;
  return options;
}

class UartEcho : public ::testing::Test {
 protected:
  // The program has set the port up and idles: the board stands at its idle branch.
  Ticks run_to_idle() {
    RunUntil until;
    until.idle = true;
    until.time = kTicksPerMs;
    const Stop stop = sim.run(until);
    EXPECT_EQ(stop.cause, StopCause::Idle);
    return stop.time;
  }
  void run_for(Ticks time) {
    RunUntil until;
    until.time = sim.now() + time;
    EXPECT_EQ(sim.run(until).cause, StopCause::Time);
  }
  std::uint32_t received() const { return sim.read_u32("received"); }

  Simulator sim{VELMO_UART_ECHO_ELF, strict()};
};

TEST_F(UartEcho, EachEchoLeavesAtTheHandlersStoreAfterItsCharacter) {
  ASSERT_EQ(sim.reset(), std::nullopt);
  const Ticks sent = run_to_idle();
  sim.send_serial(bytes_of("velmo"));
  run_for(7 * kCharacter);

  const std::vector<UartCharacter> rx = characters(sim, true);
  const std::vector<UartCharacter> tx = characters(sim, false);
  const std::vector<Ticks> entries = uart_entries(sim);
  EXPECT_EQ(values(rx), "velmo");
  EXPECT_EQ(values(tx), "velmo");
  ASSERT_EQ(rx.size(), 5u);
  ASSERT_EQ(tx.size(), 5u);
  ASSERT_EQ(entries.size(), 5u);
  for (std::size_t i = 0; i < rx.size(); ++i) {
    SCOPED_TRACE(i);
    // Back to back from the time of the door's call, each a character time long.
    EXPECT_EQ(rx[i].begin, sent + i * kCharacter);
    EXPECT_EQ(rx[i].end(), rx[i].begin + kCharacter);
    EXPECT_EQ(tx[i].end(), tx[i].begin + kCharacter);
    // The interrupt is taken when the idle branch under way ends.
    EXPECT_GE(entries[i], rx[i].end());
    EXPECT_LT(entries[i], rx[i].end() + kIdlePass);
    // The echo leaves at the store, or when the one before it has left the shift register.
    const Ticks line_free = i == 0 ? 0 : tx[i - 1].end();
    EXPECT_EQ(tx[i].begin, std::max(entries[i] + kEntryToThr, line_free));
  }
  // The first byte ends 1040 cycles after the idle branch's first pass began: 346 passes and
  // two cycles of the next, whose last cycle the interrupt waits for.
  EXPECT_EQ(entries[0], rx[0].end() + kCycle);
  EXPECT_EQ(tx[0].begin, rx[0].end() + kCycle + kEntryToThr);  // 17 cycles: 1.42 µs
  EXPECT_EQ(received(), 5u);
  EXPECT_EQ(sim.read_u32("last"), std::uint32_t{'o'});
  for (const Report& r : sim.diagnostics().reports()) {
    EXPECT_NE(r.severity, Severity::Violation) << r.source << ": " << r.message;
  }
}

TEST_F(UartEcho, BytesFromTheDoorStartAfterThoseStillOnTheirWay) {
  ASSERT_EQ(sim.reset(), std::nullopt);
  const Ticks sent = run_to_idle();
  sim.send_serial(bytes_of("ab"));
  run_for(kCharacter / 2);
  sim.send_serial(bytes_of("c"));
  sim.send_serial({});  // nothing: changes nothing
  run_for(4 * kCharacter);
  const std::vector<UartCharacter> rx = characters(sim, true);
  ASSERT_EQ(values(rx), "abc");
  EXPECT_EQ(rx[2].begin, sent + 2 * kCharacter);
  EXPECT_EQ(values(characters(sim, false)), "abc");
}

TEST_F(UartEcho, BytesWhileTheReceiverHasNoClockAreLostAndNoted) {
  ASSERT_EQ(sim.reset(), std::nullopt);
  sim.send_serial(bytes_of("x"));  // before the program has clocked the port
  run_to_idle();
  run_for(2 * kCharacter);
  EXPECT_TRUE(characters(sim, true).empty());
  EXPECT_EQ(received(), 0u);
  const auto& reports = sim.diagnostics().reports();
  EXPECT_TRUE(std::ranges::any_of(reports, [](const Report& r) {
    return r.source == "uart" && r.message.find("0x78") != std::string::npos &&
           r.message.find("lost") != std::string::npos;
  }));
}

// The board's state that the echo shows: what the handler read from RBR, what went out, when.
struct Echoed {
  std::uint64_t instructions;
  Ticks time;
  std::uint32_t received;
  std::uint32_t last;
  std::string rx, tx;
  std::vector<Ticks> tx_begins;
  std::vector<Ticks> entries;
  bool operator==(const Echoed&) const = default;
};

Echoed echoed(const Simulator& sim) {
  Echoed e{sim.instructions(),
           sim.now(),
           sim.read_u32("received"),
           sim.read_u32("last"),
           values(characters(sim, true)),
           values(characters(sim, false)),
           {},
           uart_entries(sim)};
  for (const UartCharacter& c : characters(sim, false)) e.tx_begins.push_back(c.begin);
  return e;
}

TEST_F(UartEcho, AReverseStepOverReceivedBytesAndForwardAgainReadsTheSameBytes) {
  ASSERT_EQ(sim.reset(), std::nullopt);
  History history(sim, {.interval = 64, .memory_cap = 16u * 1024 * 1024});
  RunUntil idle;
  idle.idle = true;
  idle.time = kTicksPerMs;
  ASSERT_EQ(history.run(idle).cause, StopCause::Idle);
  const std::uint64_t before = history.position();
  history.send_serial(bytes_of("ok"));
  RunUntil later;
  later.time = sim.now() + 4 * kCharacter;
  ASSERT_EQ(history.run(later).cause, StopCause::Time);
  const Echoed forward = echoed(sim);
  ASSERT_EQ(forward.received, 2u);
  ASSERT_EQ(forward.rx, "ok");

  // Back to before the bytes came: the handler has read nothing yet.
  const std::uint64_t steps = forward.instructions - before;
  const History::Found back = history.reverse_step(steps);
  ASSERT_FALSE(back.at_start);
  ASSERT_EQ(history.position(), before);
  EXPECT_EQ(sim.read_u32("received"), 0u);
  // And forward again to the same count: the same bytes read at the same ticks.
  ASSERT_TRUE(history.seek(forward.instructions));
  EXPECT_EQ(echoed(sim), forward);
  // Half way back, into the middle of the second byte, and forward once more.
  ASSERT_TRUE(history.seek(before + steps / 2));
  ASSERT_TRUE(history.seek(forward.instructions));
  EXPECT_EQ(echoed(sim), forward);
}

// Asleep in WFI the board's time runs on while the instruction count stands: bytes given at
// 1 ms come again at 1 ms on a replay, not when the count was first reached (the WFI, at some
// 50 µs), so the echo after going back and forth is the one the board gave.
TEST(UartEchoAsleep, ReplayedBytesComeAtTheTickTheyCameNotAtTheirCount) {
  Simulator sim(VELMO_UART_ECHO_WFI_ELF, strict());
  ASSERT_EQ(sim.reset(), std::nullopt);
  History history(sim, {.interval = 64, .memory_cap = 16u * 1024 * 1024});
  RunUntil asleep;
  asleep.time = kTicksPerMs;
  ASSERT_EQ(history.run(asleep).cause, StopCause::Time);
  const std::uint64_t before = history.position();
  history.send_serial(bytes_of("ok"));
  RunUntil later;
  later.time = kTicksPerMs + 4 * kCharacter;
  ASSERT_EQ(history.run(later).cause, StopCause::Time);
  const std::vector<UartCharacter> rx = characters(sim, true);
  ASSERT_EQ(values(rx), "ok");
  ASSERT_EQ(rx[0].begin, kTicksPerMs) << "the bytes came at 1 ms";
  const Echoed forward = echoed(sim);

  ASSERT_GT(history.position(), before);
  const History::Found back = history.reverse_step(history.position() - before);
  ASSERT_FALSE(back.at_start);
  EXPECT_EQ(sim.read_u32("received"), 0u);
  ASSERT_TRUE(history.seek(forward.instructions));
  const Echoed again = echoed(sim);
  EXPECT_EQ(again.rx, forward.rx);
  EXPECT_EQ(again.tx, forward.tx);
  EXPECT_EQ(again.tx_begins, forward.tx_begins);
  EXPECT_EQ(again.entries, forward.entries);
  EXPECT_EQ(again.received, 2u);
  ASSERT_EQ(characters(sim, true).size(), 2u);
  EXPECT_EQ(characters(sim, true)[0].begin, kTicksPerMs);
}

}  // namespace
}  // namespace velmo::sim
