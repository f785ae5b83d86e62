// Fatal errors: the installed callback, by default the blinker, takes the processor over. The
// blinker shows the code on the LED at P3_0 as long and short flashes and times itself with
// counted busy loops, so it works without the tick.
//
// beep_codes: high nibble = number of symbols, bit i = symbol i is long (3 units lit) rather than
// short (1 unit lit). Each symbol is followed by 1 dark unit, each group by 3 more.
#include "lib/error.h"

#include <cstdint>

#include "chip/gpio.h"

#ifdef VELMO_HOST_TEST
// Host builds report each busy loop's rounds to the test before running it.
void host_busy_loop(std::uint32_t rounds);
#endif

namespace {

constexpr int LED_PIN = 0x30;  // P3_0, lit when high
constexpr std::uint32_t UNIT_ROUNDS = 50000;
constexpr std::uint8_t LONG_UNITS = 3;
constexpr std::uint8_t SHORT_UNITS = 1;
constexpr std::uint8_t GAP_UNITS = 1;
constexpr std::uint8_t GROUP_GAP_UNITS = 3;

constexpr std::uint8_t beep_codes[] = {
    0x00,  // ERR_NONE: no symbol, the LED stays dark
    0x21,  // ERR_ADDR_NACK: long, short
    0x48,  // ERR_DATA_NACK: short, short, short, long
};
// A code past the table still must not look like success (a dark LED): it shows long, long, long.
constexpr std::uint8_t unknown_code_beeps = 0x37;

error_callback error_cb;

// One timed step: lit for `units` if `on`, else dark (the pin is not touched then). The counter
// is volatile so that the loop really runs: it is the blinker's only time base.
//
// Every lit and dark period must be a whole number of equal units, so every step runs this one
// loop: kept out of line and unspecialised, it cannot be inlined into loops of different shapes
// at its call sites (on the core, a taken branch costs a pipeline refill, so loops of different
// shapes take different times per round).
[[gnu::noinline, gnu::noclone]] void morse(std::uint8_t on, std::uint8_t units) {
  if (on != 0) gpio_set_pin(LED_PIN, 1);
  const std::uint32_t rounds = units * UNIT_ROUNDS;
#ifdef VELMO_HOST_TEST
  host_busy_loop(rounds);
#endif
  volatile std::uint32_t i = 0;
  while (i < rounds) i = i + 1;
  if (on != 0) gpio_set_pin(LED_PIN, 0);
}

[[noreturn]] void default_cb(std::uint8_t code) {
  const std::uint8_t b = code < sizeof beep_codes ? beep_codes[code] : unknown_code_beeps;
  const std::uint8_t n = b >> 4;
  for (;;) {
    for (std::uint8_t i = 0; i < n; ++i) {
      morse(1, ((b >> i) & 1U) != 0 ? LONG_UNITS : SHORT_UNITS);
      morse(0, GAP_UNITS);
    }
    morse(0, GROUP_GAP_UNITS);
  }
}

}  // namespace

void error_init() {
  gpio_init();
  gpio_enable_pin(LED_PIN);
  gpio_direction_output(LED_PIN, 0);
  gpio_set_pin(LED_PIN, 0);  // LED off
  error_setcb(default_cb);
}

// With no callback installed (before error_init, or after error_setcb(nullptr)) the error is still
// fatal and shown: the default blinker runs rather than a jump to address 0.
void error_set(std::uint8_t code) {
  const error_callback cb = error_cb != nullptr ? error_cb : default_cb;
  cb(code);
}

void error_setcb(error_callback cb) { error_cb = cb; }
