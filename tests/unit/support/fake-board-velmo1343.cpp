// Fake of board/board-velmo1343: records the call.
#include "board/board-velmo1343.h"
#include "call-log.h"

void board_init() { velmo::test::log_call("board_init()"); }
