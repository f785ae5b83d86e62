#include "board/board-velmo1343.h"

int main() {
  board_init();
  return 0;
}
