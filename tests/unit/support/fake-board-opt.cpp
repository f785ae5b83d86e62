/*
 * Logs the firmware's character output and passes it through the installed FakeStdout to its sink.
 */
#include "fake-board-opt.h"

#include "call-log.h"
#include "fw-stdio.h"

using velmo::test::FakeStdout;
using velmo::test::log_call;

void fw_putchar(std::uint8_t c) {
  log_call("putchar(0x%02X)", c);
  FakeStdout* out = FakeStdout::current();
  if (out == nullptr) return;
  // Checked before the append: with a limit of 3 the fourth character is logged as a call, then
  // throws.
  if (out->limit && out->text.size() >= *out->limit) throw velmo::test::StdoutLimitReached();
  out->text.push_back(static_cast<char>(c));
  if (out->sink != nullptr) out->sink(c);
}

void board_stdout(char_sink sink) {
  log_call("board_stdout()");
  if (FakeStdout* out = FakeStdout::current()) out->sink = sink;
}

void null_putc(std::uint8_t c) { static_cast<void>(c); }
