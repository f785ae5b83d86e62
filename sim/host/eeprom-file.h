#pragma once
// Where the EEPROM's contents live between runs: a 256-byte file. The file is read once when the
// store opens and written whole each time the part completes a write cycle.
//
// A file that does not exist is created erased (all 0xFF); a file of any other size, or one that
// cannot be written, is refused when the store opens. A link is followed once, at opening: the
// contents are saved to the file it names, and the link stays.
//
// One run at a time: the store holds an exclusive lock (flock) on the file from opening to its
// end, and a second run on the same file waits for it (saying so on stderr), then reads the
// contents the first one left. Nothing is read again behind the lock.
//
// The file is whole at every moment, also when the run is killed: a save writes a temporary
// file created exclusively beside it (a unique name, never a link followed), with the file's
// own mode, syncs it, and renames it over the file. The file is therefore replaced, not written
// in place: another hard link to it keeps the old contents. A run killed in the middle of a save
// may leave its temporary file (".NAME.XXXXXX") behind; the file itself holds the old or the new
// contents.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmo::sim {

class EepromFile {
 public:
  // The part's 256 bytes (a 24C02), kept here as plain bytes: the store knows files, not parts.
  static constexpr std::size_t kSize = 256;
  using Memory = std::array<std::uint8_t, kSize>;

  // Throws std::runtime_error with a one-line message naming the file when it is refused.
  explicit EepromFile(std::filesystem::path file);
  ~EepromFile();
  EepromFile(EepromFile&& other) noexcept;
  EepromFile& operator=(EepromFile&&) = delete;
  EepromFile(const EepromFile&) = delete;
  EepromFile& operator=(const EepromFile&) = delete;

  const std::filesystem::path& path() const { return file_; }
  // The contents as read (or created) at opening.
  const Memory& initial() const { return initial_; }
  // Writes `contents` to the file; false, with error() saying why, when it cannot.
  bool save(const Memory& contents);
  // Why the last save failed; empty while all went well.
  const std::string& error() const { return error_; }

 private:
  void create_erased();
  void lock_and_read();

  std::filesystem::path file_;
  Memory initial_{};
  std::string error_;
  int locked_ = -1;  // the descriptor whose flock is held: the file as it now stands
  unsigned mode_ = 0644;
};

}  // namespace velmo::sim
