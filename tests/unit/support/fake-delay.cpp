// Fake of time/delay: records the calls; mdelay returns at once.
#include "call-log.h"
#include "time/delay.h"

using velmo::test::log_call;

void delay_init() { log_call("delay_init()"); }
void mdelay(std::uint32_t ms) { log_call("mdelay(%u)", ms); }
