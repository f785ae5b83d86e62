// Addresses of the real image named by function, file and line through libdw, the backtrace from
// a stop deep in the boot, and the command line's failure report that uses them.

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "cli/boot-report.h"
#include "debuginfo/symbolizer.h"
#include "simulator/simulator.h"

namespace velmo::sim {
namespace {

// Gives the backtrace its view of memory: four bytes joined little-endian, or nothing where the
// simulator cannot read. The lambda holds `sim` by reference, so the simulator must outlive it.
// The top byte is widened to unsigned before its shift, because 0x80 or more moved up 24 places
// does not fit a signed int.
ReadWord words_of(const Simulator& sim) {
  return [&sim](std::uint32_t address) -> std::optional<std::uint32_t> {
    std::uint8_t b[4];
    if (!sim.read_memory(address, b)) return std::nullopt;
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  };
}

TEST(Symbolizer, NamesFunctionsFilesAndLines) {
  const auto symbols = Symbolizer::open(VELMO_FIRMWARE_ELF);
  ASSERT_TRUE(symbols);
  const Simulator sim(VELMO_FIRMWARE_ELF, {});
  const SourcePlace main_place = symbols->place(sim.address_of("main"));
  // Only the first four characters are compared, so a name that continues after "main" passes too.
  EXPECT_EQ(main_place.function.substr(0, 4), "main");
  // main's first instruction may belong to a register helper inlined into it (mmio.h).
  EXPECT_FALSE(main_place.file.empty());
  EXPECT_GT(main_place.line, 0u);
  // The first 11 characters are "0x", eight upper-case hex digits padded with zeros, and a space;
  // an address of 0x2A4 would read "0x000002A4 ".
  EXPECT_EQ(
      format_place(main_place).substr(0, 11), "0x" + [&] {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", sim.address_of("main"));
        return std::string(text);
      }() + " ");
  const SourcePlace tick = symbols->place(sim.address_of("systick_interrupt"));
  EXPECT_NE(tick.function.find("systick_interrupt"), std::string::npos) << tick.function;
  EXPECT_NE(tick.file.find("systick.cpp"), std::string::npos) << tick.file;
  // Outside the image: the address alone.
  EXPECT_EQ(format_place(symbols->place(0x7000)), "0x00007000");
  // A .bin carries no symbols.
  EXPECT_FALSE(Symbolizer::open(VELMO_FIRMWARE_BIN));
  // A path that cannot be opened gives an empty result too, so callers need one check for both
  // cases.
  EXPECT_FALSE(Symbolizer::open("/nonexistent/image.elf"));
}

TEST(Symbolizer, TheBacktraceFromDeepInTheConsoleReachesMain) {
  const auto symbols = Symbolizer::open(VELMO_FIRMWARE_ELF);
  ASSERT_TRUE(symbols);
  Simulator sim(VELMO_FIRMWARE_ELF, {});
  ASSERT_FALSE(sim.reset());
  RunUntil until;
  until.breakpoints = {sim.address_of("send_byte")};
  // The time limit ends the run after two simulated seconds if the breakpoint is never hit; the
  // stop cause then differs and the test fails instead of hanging.
  until.time = 2 * kTicksPerSecond;
  ASSERT_EQ(sim.run(until).cause, StopCause::Breakpoint);
  const std::vector<SourcePlace> frames = symbols->backtrace(sim.registers(), words_of(sim));
  ASSERT_GE(frames.size(), 2u);
  // The innermost frame comes first, so index 0 is the function the core stopped in.
  EXPECT_NE(frames[0].function.find("send_byte"), std::string::npos) << frames[0].function;
  // Main may sit at any depth, and frames beyond it are allowed, so the whole list is searched.
  bool main_seen = false;
  for (const SourcePlace& f : frames) main_seen |= f.function.find("main") != std::string::npos;
  EXPECT_TRUE(main_seen) << describe_stop_place(*symbols, sim.registers(), words_of(sim), "");
  std::cout << describe_stop_place(*symbols, sim.registers(), words_of(sim), "  ");
}

TEST(Symbolizer, TheFailureReportNamesPcAndLrByFunction) {
  const auto symbols = Symbolizer::open(VELMO_FIRMWARE_ELF);
  ASSERT_TRUE(symbols);
  const Simulator sim(VELMO_FIRMWARE_ELF, {});
  // The result is filled in by hand and the simulator never runs; it only supplies function
  // addresses for PC and LR.
  BootResult result{};
  result.cause = StopCause::Stuck;
  result.message = "stuck: the loop at ... waits for a change that nothing pending will make";
  result.registers.pc = sim.address_of("systick_interrupt");
  // A Thumb return address carries bit 0 set. The report must still place it in main, four bytes
  // past its start.
  result.registers.lr = (sim.address_of("main") + 4) | 1u;
  result.registers.sp = 0x10001F00;
  // The same failure is printed twice: with symbols the function and file must appear, and with a
  // null symbolizer the report must fall back to the bare PC address.
  std::ostringstream with, without;
  cli::print_failure(with, result, sim, symbols.get());
  cli::print_failure(without, result, sim, nullptr);
  EXPECT_NE(with.str().find("PC 0x"), std::string::npos) << with.str();
  EXPECT_NE(with.str().find("systick_interrupt"), std::string::npos) << with.str();
  // The colon after the file name is part of the match, since the line number is expected to
  // follow it.
  EXPECT_NE(with.str().find("systick.cpp:"), std::string::npos) << with.str();
  EXPECT_NE(with.str().find("LR 0x"), std::string::npos) << with.str();
  EXPECT_NE(with.str().find(" main"), std::string::npos) << with.str();
  EXPECT_EQ(without.str().find("systick_interrupt"), std::string::npos) << without.str();
  EXPECT_NE(without.str().find("at PC 0x"), std::string::npos) << without.str();
}

}  // namespace
}  // namespace velmo::sim
