#pragma once
// A file velmo-sim writes after each boot (--lcd-png, --vcd, --trace-file), checked before the
// first boot so that a path that cannot be written is refused at once rather than after a boot.
//
// A regular file (or one not there yet) is numbered when there are several boots: panel.png,
// panel-1.png, panel-2.png (views/png-panel.h's numbered_path). A character device such as
// /dev/null or /dev/stdout, or a FIFO that a reader holds open, is written as it is, every boot
// to the same path: it has no siblings. A FIFO nothing reads, a socket and a block device are
// refused (the check opens the path without blocking).

#include <string>

namespace velmo::sim::cli {

class OutputPath {
 public:
  // Throws std::invalid_argument with a one-line message naming `option`: a directory, a missing
  // or unwritable folder, a file that may not be written.
  static OutputPath check(const std::string& path, const std::string& option, unsigned boots);

  // The file for boot `boot` (from 1).
  std::string for_boot(unsigned boot) const;
  const std::string& path() const { return path_; }

 private:
  OutputPath(std::string path, bool numbered, unsigned boots)
      : path_(std::move(path)), numbered_(numbered), boots_(boots) {}
  std::string path_;
  bool numbered_;
  unsigned boots_;
};

}  // namespace velmo::sim::cli
