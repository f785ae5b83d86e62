// Built only by the layering test, and meant not to build: above the facade (gdb, live, isp,
// cli) the board is reached through the door alone, so the board's header is not on the gdb
// layer's include path. The build gives "board/board.h: No such file or directory".
#include "board/board.h"
#include "gdb/gdb-session.h"
