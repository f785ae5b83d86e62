#pragma once
// Where the EEPROM's contents live between runs: a 256-byte file. The file is read once when the
// store opens and written whole each time the part completes a write cycle.
//
// A file that does not exist is created erased (all 0xFF); a file of any other size, or one that
// cannot be written, is refused when the store opens. A link is followed once, at opening: the
// contents are saved to the file it names, and the link stays. A save goes to a temporary file
// that is renamed over the old one, so that an interrupted run never leaves a file of the wrong
// size.

#include <filesystem>
#include <string>

#include "models/eeprom-24xx.h"

namespace velmo::sim {

class EepromFile {
 public:
  // Throws std::runtime_error with a one-line message naming the file when it is refused.
  explicit EepromFile(std::filesystem::path file);

  const std::filesystem::path& path() const { return file_; }
  // The contents as read (or created) at opening.
  const Eeprom24xx::Memory& initial() const { return initial_; }
  // Writes `contents` to the file; false, with error() saying why, when it cannot.
  bool save(const Eeprom24xx::Memory& contents);
  // Why the last save failed; empty while all went well.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path file_;
  Eeprom24xx::Memory initial_{};
  std::string error_;
};

}  // namespace velmo::sim
