// Faults thrown at the board, one boot after another: every I2C byte of a boot refused, cut off
// by a bus error or lost to another master; the EEPROM busy for more and more polls; power lost
// at points through the EEPROM's write cycle; SRAM holding random bytes at reset; a reset at a
// random moment of a boot; the LCD left unplugged. Whatever the fault, a boot ends in one of the
// two outcomes the firmware has: the right count stored and shown, or the right error code
// blinking with nothing shown and the stored count untouched. Anything else fails with the fault
// and the seed that reproduce it.
//
// The quick sweep runs as CTest's system.fault_sweep. `system_fault_sweep --exhaustive` (or
// VELMO_FAULT_SWEEP=exhaustive) runs every position, every poll count up to past the driver's
// limit, every 0.1 ms of the write cycle and hundreds of seeds; the build's `fault-sweep` target
// runs that.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "simulator/internals-for-tests.h"
#include "support/system-boot.h"

namespace velmo::sim::systest {
namespace {

bool exhaustive = false;

// What a boot must come to: the error code the firmware raises, or none and the count stored.
struct Expected {
  std::optional<unsigned> error;
  std::uint8_t count;  // stored and shown after a good boot; left as it was after an error
};

struct Verdict {
  std::string outcome;  // for the table: "count stored and shown", "error code 1", ...
  std::string wrong;    // empty when the boot ended as expected
};

struct Scenario {
  std::string family;
  std::string fault;  // the fault and its parameters, enough to reproduce it with the seed
  std::uint64_t seed = 0;
  std::function<Verdict(const Image&, const Scenario&)> run;
};

std::uint64_t mix(std::uint64_t x) {  // SplitMix64 finaliser: seeded values for the scenarios
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The firmware's EEPROM driver walked on paper: a ready poll of up to 1001 attempts, the random
// read, a ready poll, the byte write. `refused(t, b)` says whether sent byte b (0: the address
// byte) of transfer t (counted from 0 after the reset, one per address byte) comes back
// without an acknowledge, for whatever reason. The error code the driver raises, or none.
std::optional<unsigned> driver_error(const std::function<bool(unsigned, unsigned)>& refused) {
  unsigned t = 0;
  const auto poll = [&] {
    for (int attempt = 0; attempt <= 1000; ++attempt) {
      if (!refused(t++, 0)) return;
    }
  };
  poll();
  if (refused(t, 0)) return 1;  // 0xA0
  if (refused(t, 1)) return 2;  // the word address
  ++t;
  if (refused(t, 0)) return 1;  // 0xA1 after the repeated START
  ++t;
  poll();
  if (refused(t, 0)) return 1;
  if (refused(t, 1) || refused(t, 2)) return 2;  // the word address, the data byte
  return std::nullopt;
}

std::string expected_text(std::uint8_t count) { return "Reboot Count: " + std::to_string(count); }

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The boot just run against what it must come to.
Verdict judge(Simulator& sim, const BootResult& r, const Expected& want, std::uint8_t before,
              bool lcd_connected = true) {
  Verdict v;
  const std::uint8_t stored = sim.eeprom()[0];
  const ScreenText screen = screen_of(sim);
  const std::string shown = trimmed(screen.row(0) + screen.row(1) + screen.row(2) + screen.row(3));
  const auto wrong = [&](const std::string& what) {
    v.wrong = what + " (boot ended " + std::string(describe(r.cause)) +
              (r.message.empty() ? "" : ": " + r.message) + "; EEPROM byte 0 " +
              std::to_string(stored) + ", screen \"" + shown + "\")";
  };
  if (want.error) {
    v.outcome = "error code " + std::to_string(*want.error);
    if (r.cause != StopCause::ErrorCode) return wrong("expected error code " + v.outcome), v;
    if (!r.led_code || r.led_code->code != want.error) return wrong("wrong LED code"), v;
    if (stored != before) return wrong("the stored count changed"), v;
    if (!shown.empty()) return wrong("something was shown"), v;
    if (lcd_connected && screen.cursor() != ScreenCell{0, 0}) return wrong("the cursor moved"), v;
    return v;
  }
  v.outcome = lcd_connected ? "count stored and shown" : "count stored, nothing to show it on";
  if (r.cause != StopCause::Idle)
    return wrong("expected the count " + std::to_string(want.count)), v;
  if (stored != want.count) return wrong("stored " + std::to_string(stored)), v;
  const std::string text = lcd_connected ? expected_text(want.count) : "";
  if (shown != text) return wrong("shown \"" + shown + "\""), v;
  if (!lcd_connected && !sim.bus_log().lcd.empty()) return wrong("an LCD took bytes"), v;
  return v;
}

SimulatorOptions board_options(std::optional<std::uint64_t> sram_seed = std::nullopt) {
  SimulatorOptions o;
  o.strict = true;  // a forbidden access is a wrong outcome too
  o.seed = sram_seed;
  return o;
}

// ---- The families ----

// Byte B of transfer T refused, cut off by a bus error (0x00) or lost to another master (0x38).
void add_line_faults(std::vector<Scenario>& out) {
  const unsigned transfers = exhaustive ? 8 : 6;
  const unsigned bytes = exhaustive ? 5 : 4;
  for (const char* kind : {"nack", "bus-error", "arb-lost"}) {
    for (unsigned t = 0; t < transfers; ++t) {
      for (unsigned b = 0; b < bytes; ++b) {
        Scenario s;
        s.family = std::string(kind) + " at each byte";
        s.fault = std::string(kind) + ":" + std::to_string(b) + "@" + std::to_string(t);
        s.seed = mix(t * 16 + b);
        s.run = [t, b](const Image& image, const Scenario& sc) {
          SimulatorOptions o = board_options();
          o.eeprom_fault = parse_i2c_fault(sc.fault);
          Simulator sim(image, o);
          const std::uint8_t before = static_cast<std::uint8_t>(sc.seed);
          board_of(sim).eeprom() = initial_eeprom(before);
          const auto error =
              driver_error([&](unsigned tt, unsigned bb) { return tt == t && bb == b; });
          return judge(sim, sim.boot(), {error, static_cast<std::uint8_t>(before + 1)}, before);
        };
        out.push_back(std::move(s));
      }
    }
  }
}

// The EEPROM does not acknowledge the first K address bytes of the boot.
void add_busy(std::vector<Scenario>& out) {
  std::vector<unsigned> ks;
  if (exhaustive) {
    for (unsigned k = 0; k <= 1004; ++k) ks.push_back(k);
  } else {
    ks = {0, 1, 2, 3, 500, 999, 1000, 1001, 1002, 1003};
  }
  for (unsigned k : ks) {
    Scenario s;
    s.family = "EEPROM busy for K polls";
    s.fault = "busy:" + std::to_string(k);
    s.seed = mix(k);
    s.run = [k](const Image& image, const Scenario& sc) {
      SimulatorOptions o = board_options();
      o.eeprom_fault = I2cFault::busy(k);
      Simulator sim(image, o);
      const std::uint8_t before = static_cast<std::uint8_t>(sc.seed);
      board_of(sim).eeprom() = initial_eeprom(before);
      const auto error = driver_error([&](unsigned t, unsigned b) { return b == 0 && t < k; });
      return judge(sim, sim.boot(), {error, static_cast<std::uint8_t>(before + 1)}, before);
    };
    out.push_back(std::move(s));
  }
}

// When the last STOP of a good boot ends: the write cycle of the count begins there.
Ticks write_cycle_start(const Image& image, std::optional<std::uint8_t> stored) {
  Simulator sim(image, board_options());
  board_of(sim).eeprom() = initial_eeprom(stored);
  (void)sim.boot();
  for (auto it = sim.bus_log().i2c.rbegin(); it != sim.bus_log().i2c.rend(); ++it) {
    if (it->kind == I2cEvent::Kind::Stop) return it->end;
  }
  throw std::runtime_error("a good boot without a STOP");
}

// Power lost `offset` after the write cycle of the count began (before it, for a negative
// offset); the next boot counts on from what the EEPROM kept.
void add_power_cuts(std::vector<Scenario>& out) {
  std::vector<std::int64_t> offsets_us;
  const std::int64_t step = exhaustive ? 100 : 500;
  offsets_us.push_back(-1000);
  for (std::int64_t us = 0; us <= 5000; us += step) offsets_us.push_back(us);
  offsets_us.push_back(6000);
  std::vector<std::optional<std::uint8_t>> stored = {0, 0x7F, 254, std::nullopt};
  if (exhaustive) {
    for (std::uint8_t v : {1, 9, 99, 0x55, 0xAA}) stored.emplace_back(v);
  }
  for (const auto& before : stored) {
    for (std::int64_t us : offsets_us) {
      Scenario s;
      s.family = "power cut in the write cycle";
      s.fault = "power cut " + std::to_string(us) + " us into the write cycle, stored " +
                (before ? std::to_string(*before) : std::string("erased"));
      s.seed = mix(static_cast<std::uint64_t>(us) * 1000 + before.value_or(0xFFF));
      s.run = [before, us](const Image& image, const Scenario& sc) {
        const Ticks start = write_cycle_start(image, before);
        Simulator sim(image, board_options());
        board_of(sim).eeprom() = initial_eeprom(before);
        const std::uint8_t old_count = before.value_or(0xFF);
        const std::uint8_t new_count = static_cast<std::uint8_t>(old_count + 1);
        Verdict v;
        if (auto refused = sim.reset()) return Verdict{"", *refused};
        const Ticks at = static_cast<Ticks>(static_cast<std::int64_t>(start) +
                                            us * static_cast<std::int64_t>(kTicksPerMs) / 1000);
        RunUntil until;
        until.time = at;
        (void)sim.run(until);
        sim.power_cut(sc.seed);
        const std::uint8_t kept = sim.eeprom()[0];
        // Each bit the old one's or the new one's; the old byte before the cycle, the new after.
        if (((kept ^ old_count) & (kept ^ new_count)) != 0 || (us < 0 && kept != old_count) ||
            (us >= 5000 && kept != new_count)) {
          return Verdict{"", "the EEPROM kept " + std::to_string(kept) + " of " +
                                 std::to_string(old_count) + " -> " + std::to_string(new_count)};
        }
        v = judge(sim, sim.boot(), {std::nullopt, static_cast<std::uint8_t>(kept + 1)}, kept);
        if (v.wrong.empty()) {
          v.outcome += kept == old_count   ? " (old byte kept)"
                       : kept == new_count ? " (new byte kept)"
                                           : " (bits of both kept)";
        }
        return v;
      };
      out.push_back(std::move(s));
    }
  }
}

// SRAM full of random bytes at every reset.
void add_random_sram(std::vector<Scenario>& out) {
  const unsigned n = exhaustive ? 200 : 8;
  for (unsigned i = 0; i < n; ++i) {
    Scenario s;
    s.family = "random SRAM at reset";
    s.seed = mix(0x5EED0000 + i);
    s.fault = "SRAM seed " + std::to_string(s.seed);
    s.run = [](const Image& image, const Scenario& sc) {
      Simulator sim(image, board_options(sc.seed));
      const std::uint8_t before = static_cast<std::uint8_t>(sc.seed >> 8);
      board_of(sim).eeprom() = initial_eeprom(before);
      return judge(sim, sim.boot(), {std::nullopt, static_cast<std::uint8_t>(before + 1)}, before);
    };
    out.push_back(std::move(s));
  }
}

// A reset at a random moment of a boot; the next boot counts from what the EEPROM accepted.
void add_random_resets(std::vector<Scenario>& out) {
  const unsigned n = exhaustive ? 500 : 16;
  for (unsigned i = 0; i < n; ++i) {
    Scenario s;
    s.family = "reset at a random time";
    s.seed = mix(0x2E5E7000 + i);
    // Anywhere in the first 1.6 s: the whole of a good boot.
    const Ticks at = static_cast<Ticks>(s.seed % (1600 * kTicksPerMs));
    s.fault = "reset at tick " + std::to_string(at);
    s.run = [at](const Image& image, const Scenario& sc) {
      Simulator sim(image, board_options(sc.seed));
      const std::uint8_t before = static_cast<std::uint8_t>(sc.seed >> 16);
      board_of(sim).eeprom() = initial_eeprom(before);
      if (auto refused = sim.reset()) return Verdict{"", *refused};
      RunUntil until;
      until.time = at;
      (void)sim.run(until);
      board_of(sim).finish();  // as the reset does: the part is powered on its own
      const std::uint8_t accepted = sim.eeprom()[0];
      if (accepted != before && accepted != static_cast<std::uint8_t>(before + 1)) {
        return Verdict{"", "the interrupted boot left " + std::to_string(accepted) + " from " +
                               std::to_string(before)};
      }
      Verdict v =
          judge(sim, sim.boot(), {std::nullopt, static_cast<std::uint8_t>(accepted + 1)}, accepted);
      if (v.wrong.empty()) {
        v.outcome += accepted == before ? " (reset before the write)" : " (reset after it)";
      }
      return v;
    };
    out.push_back(std::move(s));
  }
}

// The LCD module not plugged in: the count is kept all the same.
void add_missing_lcd(std::vector<Scenario>& out) {
  for (const char* fault : {"none", "absent", "nack-data"}) {
    Scenario s;
    s.family = "LCD missing";
    s.fault = std::string("no LCD, EEPROM fault ") + fault;
    s.seed = mix(std::strlen(fault));
    s.run = [fault = std::string(fault)](const Image& image, const Scenario& sc) {
      SimulatorOptions o = board_options();
      o.lcd_connected = false;
      if (fault != "none") o.eeprom_fault = parse_i2c_fault(fault);
      Simulator sim(image, o);
      const std::uint8_t before = static_cast<std::uint8_t>(sc.seed);
      board_of(sim).eeprom() = initial_eeprom(before);
      std::optional<unsigned> error;
      if (fault == "absent") error = 1;
      if (fault == "nack-data") error = 2;
      return judge(sim, sim.boot(), {error, static_cast<std::uint8_t>(before + 1)}, before, false);
    };
    out.push_back(std::move(s));
  }
}

// SDA held low by a broken part: no START ever completes. The firmware gives up, touches no
// register it may not (strict), and blinks code 1 with nothing shown.
void add_stuck_bus(std::vector<Scenario>& out) {
  for (std::optional<std::uint8_t> before :
       {std::optional<std::uint8_t>(3), std::optional<std::uint8_t>()}) {
    Scenario s;
    s.family = "SDA held low";
    s.fault = std::string("sda-low, stored ") + (before ? std::to_string(*before) : "erased");
    s.run = [before](const Image& image, const Scenario&) {
      SimulatorOptions o = board_options();
      o.eeprom_fault = I2cFault::sda_low();
      Simulator sim(image, o);
      board_of(sim).eeprom() = initial_eeprom(before);
      const std::uint8_t old = before.value_or(0xFF);
      return judge(sim, sim.boot(), {1, old}, old);
    };
    out.push_back(std::move(s));
  }
}

TEST(FaultSweep, EveryFaultEndsInAnOutcomeTheFirmwareHas) {
  if (const char* mode = std::getenv("VELMO_FAULT_SWEEP");
      mode && std::string(mode) == "exhaustive")
    exhaustive = true;
  std::vector<Scenario> scenarios;
  add_line_faults(scenarios);
  add_busy(scenarios);
  add_power_cuts(scenarios);
  add_random_sram(scenarios);
  add_random_resets(scenarios);
  add_missing_lcd(scenarios);
  add_stuck_bus(scenarios);

  const Image image = Image::load(VELMO_FIRMWARE_ELF);
  std::vector<Verdict> verdicts(scenarios.size());
  std::size_t next = 0;
  std::mutex lock;
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (;;) {
        std::size_t i = 0;
        {
          const std::lock_guard<std::mutex> hold(lock);
          if (next == scenarios.size()) return;
          i = next++;
        }
        try {
          verdicts[i] = scenarios[i].run(image, scenarios[i]);
        } catch (const std::exception& e) {
          verdicts[i] = {"", std::string("threw: ") + e.what()};
        }
      }
    });
  }
  for (std::thread& t : pool) t.join();

  std::map<std::pair<std::string, std::string>, unsigned> table;
  unsigned failed = 0;
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const Verdict& v = verdicts[i];
    ++table[{scenarios[i].family, v.wrong.empty() ? v.outcome : "WRONG"}];
    if (!v.wrong.empty()) {
      ++failed;
      ADD_FAILURE() << scenarios[i].family << ": fault " << scenarios[i].fault << ", seed "
                    << scenarios[i].seed << ": " << v.wrong;
    }
  }
  std::printf("%zu fault scenarios (%s)\n", scenarios.size(), exhaustive ? "exhaustive" : "quick");
  for (const auto& [key, n] : table) {
    std::printf("  %-32s %-46s %5u\n", key.first.c_str(), key.second.c_str(), n);
  }
  EXPECT_EQ(failed, 0u);
}

}  // namespace
}  // namespace velmo::sim::systest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--exhaustive") velmo::sim::systest::exhaustive = true;
  }
  return RUN_ALL_TESTS();
}
