// Fake of lib/error: records the calls. error_set returns, as a callback that returns would let it.
#include "call-log.h"
#include "lib/error.h"

using velmo::test::log_call;

void error_init() { log_call("error_init()"); }
void error_set(std::uint8_t code) { log_call("error_set(%u)", code); }
void error_setcb(error_callback cb) {
  static_cast<void>(cb);
  log_call("error_setcb()");
}
