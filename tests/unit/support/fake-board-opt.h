#pragma once
// Fake of board/board-opt: the standard-output hook. While a FakeStdout lives, every character
// handed to putchar is kept in `text` and then goes to the sink that board_stdout installed.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "board/board-opt.h"
#include "installed.h"

namespace velmo::test {

// Thrown by putchar once the character limit is reached: lets a test stop a formatting that would
// run for billions of characters.
struct StdoutLimitReached : std::runtime_error {
  StdoutLimitReached() : std::runtime_error("fake stdout: character limit reached") {}
};

class FakeStdout : public Installed<FakeStdout> {
 public:
  std::string text;
  char_sink sink = nullptr;
  std::optional<std::size_t> limit;
};

}  // namespace velmo::test
