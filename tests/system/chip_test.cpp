// The image and the chip around one boot: the flash file boots as the ELF does, the static data
// start as they should whatever SRAM held, the clocks end at 72 MHz from the crystal, SysTick is
// programmed once, and the LCD driver's SPI settings survive another user of the port.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "board/wiring.h"
#include "models/ssp.h"
#include "models/system-control.h"
#include "simulator/internals-for-tests.h"
#include "support/bus-view.h"
#include "support/system-boot.h"

namespace velmo::sim::systest {
namespace {

const Booted& stored0() { return booted(boot_table().front()); }

TEST(Image, FlashFileBootsAsTheElfDoes) {
  // The .bin is what a flash tool writes; the boot ROM starts it only with its checksum word.
  SimulatorOptions options;
  options.sram_fill = kSramFill;
  options.strict = true;
  Simulator bin(VELMO_FIRMWARE_BIN, options);
  EXPECT_EQ(bin.image().vector_checksum(), 0u);
  const Image& elf = stored0().sim->image();
  ASSERT_EQ(bin.image().flash(), elf.flash());

  board_of(bin).eeprom() = initial_eeprom(boot_table().front().stored);
  const BootResult result = bin.boot();
  ASSERT_EQ(result.cause, StopCause::Idle) << result.message;
  EXPECT_EQ(bin.panel(), stored0().sim->panel());
  EXPECT_EQ(bin.eeprom(), stored0().sim->eeprom());
  EXPECT_EQ(result.time, stored0().results.back().time);
}

TEST(Memory, StaticDataAtMainAreTheSameWhateverSramHeld) {
  std::mt19937 random(1343);
  std::vector<std::vector<std::uint8_t>> contents = {
      std::vector<std::uint8_t>(kSramSize, 0x00), std::vector<std::uint8_t>(kSramSize, 0xFF),
      std::vector<std::uint8_t>(kSramSize), std::vector<std::uint8_t>(kSramSize)};
  for (std::size_t i = 2; i < contents.size(); ++i) {
    for (std::uint8_t& b : contents[i]) b = static_cast<std::uint8_t>(random());
  }
  for (std::size_t i = 0; i < contents.size(); ++i) {
    SCOPED_TRACE("SRAM contents " + std::to_string(i));
    SimulatorOptions strict;
    strict.strict = true;
    Simulator sim(VELMO_FIRMWARE_ELF, strict);
    const std::uint32_t main = sim.address_of("main");
    const Stop at_main =
        run_probed(sim, contents[i], 1, [&] { return sim.registers().pc == main; });
    ASSERT_EQ(at_main.cause, StopCause::Check) << at_main.message;

    // .data holds the output hook's initial sink, copied from flash; .bss is zero.
    const std::uint32_t data = sim.address_of("_data");
    ASSERT_EQ(data, kSramBase);
    ASSERT_EQ(sim.address_of("_edata") - data, 4u);
    EXPECT_EQ(sim.memory(data, 4), sim.memory(sim.address_of("_etext"), 4));
    const std::uint32_t null_putc = sim.address_of("null_putc") | 1u;
    const std::vector<std::uint8_t> hook = sim.memory(data, 4);
    EXPECT_EQ(hook[0] | hook[1] << 8 | hook[2] << 16 | hook[3] << 24, null_putc);
    const std::uint32_t bss = sim.address_of("_bss");
    const std::vector<std::uint8_t> zeros = sim.memory(bss, sim.address_of("_ebss") - bss);
    for (std::size_t k = 0; k < zeros.size(); ++k) ASSERT_EQ(zeros[k], 0) << "bss byte " << k;
  }
}

// The board's wiring and the firmware's pin constants are written apart (the firmware cannot
// include the simulator's headers): every pin the firmware moves must be one the board wires,
// and each wired output must be moved.
TEST(Chip, TheFirmwareMovesOnlyThePinsTheBoardWires) {
  const BusLog& log = stored0().sim->bus_log();
  std::set<PinCode> moved;
  for (const PinChange& c : log.pins) moved.insert(c.pin);
  for (PinCode pin : moved) {
    EXPECT_NE(pin_name(pin).front(), 'P') << "the firmware moves " << pin_name(pin);
  }
  for (PinCode pin : {kPinLcdA0, kPinLcdCs, kPinLcdReset, kPinLed}) {
    EXPECT_TRUE(moved.contains(pin)) << pin_name(pin) << " never moved";
  }
}

TEST(Chip, ClocksRunAt72MHzFromTheCrystal) {
  Board& board = board_of(*stored0().sim);
  const auto reg = [&](std::uint32_t offset) {
    return board.read(SystemControl::kBase + offset).value_or(0xDEADBEEF);
  };
  EXPECT_EQ(reg(SystemControl::SYSPLLCTRL), 0x25u);  // M = 6, P = 2: 72 MHz from 12 MHz
  EXPECT_EQ(reg(SystemControl::SYSPLLSTAT) & 1u, 1u);
  EXPECT_EQ(reg(SystemControl::SYSPLLCLKSEL), 1u);
  EXPECT_EQ(reg(SystemControl::MAINCLKSEL), 3u);
  EXPECT_EQ(reg(SystemControl::SYSOSCCTRL), 0u);
  // Only the oscillator and the PLL are powered up; the RC oscillator stays on.
  EXPECT_EQ(reg(SystemControl::PDRUNCFG),
            SystemControl::kPdRunCfgReset & ~(SystemControl::SYSOSC_PD | SystemControl::SYSPLL_PD));
  // ROM, RAM, flash interface and array, I2C, GPIO, SSP0, IOCON.
  constexpr std::uint32_t kClocks =
      1u << 1 | 1u << 2 | 1u << 3 | 1u << 4 | 1u << 5 | 1u << 6 | 1u << 11 | 1u << 16;
  EXPECT_EQ(reg(SystemControl::SYSAHBCLKCTRL) & kClocks, kClocks);
  for (const std::uint32_t divider : {SystemControl::SYSAHBCLKDIV, SystemControl::SYSTICKCLKDIV,
                                      SystemControl::UARTCLKDIV, SystemControl::SSP0CLKDIV}) {
    EXPECT_EQ(reg(divider), 1u) << "divider at offset " << divider;
  }
  EXPECT_EQ(reg(SystemControl::PRESETCTRL) & 3u, 3u);  // SSP0 and I2C out of reset
  EXPECT_EQ(board.system_control().system_clock_hz(), 72'000'000u);
}

TEST(Chip, SysTickIsProgrammedOnceThoughTheTimeBaseStartsThreeTimes) {
  using Scs = SystemControlSpace;
  const auto& writes = machine_of(*stored0().sim).scs().systick_writes();
  ASSERT_EQ(writes.size(), 4u);
  // TICKINT from the exception's enabling, the 1 ms reload at 72 MHz, the counter cleared, then
  // the counter started on the processor clock.
  EXPECT_EQ(writes[0].offset, Scs::kSystCsr);
  EXPECT_EQ(writes[0].value, SysTick::kCsrTickint);
  EXPECT_EQ(writes[1].offset, Scs::kSystRvr);
  EXPECT_EQ(writes[1].value, 71999u);
  EXPECT_EQ(writes[2].offset, Scs::kSystCvr);
  EXPECT_EQ(writes[3].offset, Scs::kSystCsr);
  EXPECT_EQ(writes[3].value, 7u);
}

TEST(Chip, LcdBytesKeepTheirSpiSettingsAfterAnotherUserOfThePort) {
  Simulator sim(VELMO_FIRMWARE_ELF, SimulatorOptions{});
  board_of(sim).eeprom() = initial_eeprom(0);
  // While the EEPROM is being read the port is idle: another user sets it to mode 0 at 36 MHz.
  std::optional<Ticks> changed;
  const auto other_user = [&] {
    if (!changed && !sim.bus_log().i2c.empty()) {
      const std::uint32_t ssp = Ssp::kBase;
      EXPECT_TRUE(board_of(sim).write(ssp + Ssp::CR0, 0x0007));
      EXPECT_TRUE(board_of(sim).write(ssp + Ssp::CPSR, 2));
      EXPECT_EQ(board_of(sim).read(ssp + Ssp::CR0), 0x0007u);
      changed = sim.now();
    }
    return false;
  };
  const Stop outcome = run_probed(sim, {}, kTicksPerMs, other_user);
  ASSERT_EQ(outcome.cause, StopCause::Idle) << outcome.message;
  ASSERT_TRUE(changed.has_value());

  std::size_t after = 0;
  for (const SpiFrame& f : sim.bus_log().spi) {
    if (f.begin < *changed) continue;
    ++after;
    ASSERT_EQ(f.bit_time, 720u) << "at " << to_ms(f.begin) << " ms";
    ASSERT_TRUE(f.cpol && f.cpha) << "at " << to_ms(f.begin) << " ms";
  }
  EXPECT_EQ(after, 16u * 1056u);  // the repaints of "Reboot Count: 1\n"
  EXPECT_EQ(screen_of(sim).row(0), "Reboot Count: 1 ");
}

}  // namespace
}  // namespace velmo::sim::systest
