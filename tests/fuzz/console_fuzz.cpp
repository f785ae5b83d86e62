// The text console against its reference model: a random byte stream, one lcd_putc per byte, on
// the unit tests' fake panel and font. After every character the panel must show the model's
// text with the bar at the model's cursor, every byte must land on the 128 x 64 glass, and a
// character costs one full repaint; at the end the blink callback hides and shows the bar.
#include <cstddef>
#include <cstdint>

#include "console-checks.h"
#include "console-model.h"
#include "devices/lcd-gfx.h"
#include "fake-gfx-hw.h"
#include "fake-timer.h"
#include "fuzz-check.h"

namespace {

// Each character repaints all 1024 glass bytes; a longer stream only repeats the same steps.
constexpr std::size_t kMaxStream = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace velmo::fuzz;
  velmo::test::FakePanel panel;
  velmo::test::FakeTimers timers;
  lcd_init();
  ConsoleModel model;
  VELMO_FUZZ_CHECK(shows(panel, model));

  for (std::size_t i = 0; i < size && i < kMaxStream; ++i) {
    panel.clear_counts();
    lcd_putc(bytes[i]);
    model.put(bytes[i]);
    VELMO_FUZZ_CHECK(wrote_on_the_glass(panel));
    VELMO_FUZZ_CHECK(panel.data.size() == 1026 && panel.gotos == 10);
    VELMO_FUZZ_CHECK(shows(panel, model));
  }

  // The blink phase is the console's own state: two calls leave it as it was for the next input.
  VELMO_FUZZ_CHECK(timers.callback != nullptr);
  panel.clear_counts();
  timers.fire();
  VELMO_FUZZ_CHECK(wrote_on_the_glass(panel));
  VELMO_FUZZ_CHECK(shows_without_bar(panel, model));
  timers.fire();
  VELMO_FUZZ_CHECK(wrote_on_the_glass(panel));
  VELMO_FUZZ_CHECK(shows(panel, model));
  return 0;
}
