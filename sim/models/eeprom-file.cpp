#include "models/eeprom-file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velmo::sim {
namespace {

// "permission denied": the last system call's reason, as the one-line messages put it.
std::string reason() {
  std::string text = std::error_code(errno, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Writes all of `bytes` to `fd`.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What a file that is not a regular one is, for the message that refuses it.
std::string kind_of(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return "not a file";
  }
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// A new file beside `file`, created exclusively under a unique name, holding `contents` and
// synced; its descriptor, or -1 with errno set.
int write_temporary(const std::filesystem::path& file, const Eeprom24xx::Memory& contents,
                    unsigned mode, std::string& name) {
  name = (folder_of(file) / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // O_CREAT | O_EXCL: never a link followed
  if (fd < 0) return -1;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, contents.data(), contents.size()) ||
      ::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(name.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

void sync_folder(const std::filesystem::path& file) {
  const int dir = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

EepromFile::EepromFile(std::filesystem::path file) : file_(std::move(file)) {
  initial_.fill(0xFF);
  std::error_code error;
  if (std::filesystem::is_symlink(file_, error)) {
    std::filesystem::path target = std::filesystem::canonical(file_, error);
    // Refused rather than created where the link points: a link left behind by someone else must
    // not decide where a new file appears.
    if (error == std::errc::too_many_symbolic_link_levels) {
      throw std::runtime_error("EEPROM file " + file_.string() +
                               " is a link in a loop (it leads back to itself)");
    }
    if (error == std::errc::no_such_file_or_directory) {
      throw std::runtime_error("EEPROM file " + file_.string() +
                               " is a link to nothing (create its target, or remove the link)");
    }
    if (error) {
      throw std::runtime_error("cannot follow EEPROM file " + file_.string() + ": " +
                               error.message());
    }
    file_ = std::move(target);
  }
  const std::filesystem::file_status status = std::filesystem::status(file_, error);
  if (std::filesystem::is_directory(status)) {
    throw std::runtime_error("cannot read EEPROM file " + file_.string() + ": is a directory");
  }
  // A FIFO would block the open until a writer came, and a device has no 256 bytes to keep.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("EEPROM file " + file_.string() + " is " + kind_of(status) +
                             ", not a regular file");
  }
  if (!std::filesystem::exists(file_, error)) create_erased();
  try {
    lock_and_read();
  } catch (...) {
    if (locked_ >= 0) ::close(locked_);
    throw;
  }
}

EepromFile::~EepromFile() {
  if (locked_ >= 0) ::close(locked_);  // closing lets the lock go
}

EepromFile::EepromFile(EepromFile&& other) noexcept
    : file_(std::move(other.file_)),
      initial_(other.initial_),
      error_(std::move(other.error_)),
      locked_(std::exchange(other.locked_, -1)),
      mode_(other.mode_) {}

// An erased file, put in place only if no other run has made one meanwhile (link() does not
// replace), so that a file another run already counts in is never overwritten.
void EepromFile::create_erased() {
  std::string temporary;
  const int fd = write_temporary(
      file_, initial_,
      0666 &
          ~[] {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            return mask;
          }(),
      temporary);
  if (fd < 0)
    throw std::runtime_error("cannot create EEPROM file " + file_.string() + ": " + reason());
  ::close(fd);
  const int linked = ::link(temporary.c_str(), file_.c_str());
  const int saved = errno;
  ::unlink(temporary.c_str());
  if (linked != 0 && saved != EEXIST) {
    errno = saved;
    throw std::runtime_error("cannot create EEPROM file " + file_.string() + ": " + reason());
  }
  sync_folder(file_);
}

// Locks the file that the name stands for, and reads it through the locked descriptor. A save
// by another run replaces the file while this one waits: the lock then belongs to a file that
// is no longer there, and the new one is locked instead.
void EepromFile::lock_and_read() {
  const std::string name = file_.string();
  bool said = false;
  for (;;) {
    // Without blocking, should a FIFO take the file's place after the check above.
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("cannot read EEPROM file " + name + ": " + reason());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        ::close(fd);
        throw std::runtime_error("cannot lock EEPROM file " + name + ": " + reason());
      }
      if (!said) {
        std::cerr << "velmo-sim: EEPROM file " << name
                  << " is in use by another run: waiting for it to end\n";
        said = true;
      }
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(file_.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
      locked_ = fd;
      mode_ = held.st_mode & 07777;
      if (!S_ISREG(held.st_mode)) {
        throw std::runtime_error("EEPROM file " + name + " is not a regular file");
      }
      if (held.st_size != static_cast<off_t>(Eeprom24xx::kSize)) {
        throw std::runtime_error("EEPROM file " + name + " is not " +
                                 std::to_string(Eeprom24xx::kSize) + " bytes long (it has " +
                                 std::to_string(held.st_size) + ")");
      }
      break;
    }
    ::close(fd);  // replaced meanwhile: lock the file that stands there now
  }
  if (::pread(locked_, initial_.data(), initial_.size(), 0) !=
      static_cast<ssize_t>(initial_.size())) {
    throw std::runtime_error("cannot read EEPROM file " + name);
  }
  // Refused now rather than found out at the first write: a file the user may not change, or a
  // folder in which its new contents cannot be put.
  if (::access(file_.c_str(), W_OK) != 0) {
    throw std::runtime_error("EEPROM file " + name + " cannot be written: " + reason());
  }
  if (::access(folder_of(file_).c_str(), W_OK) != 0) {
    throw std::runtime_error("EEPROM file " + name + " cannot be written: its folder " +
                             folder_of(file_).string() + ": " + reason());
  }
}

bool EepromFile::save(const Eeprom24xx::Memory& contents) {
  std::string temporary;
  const int fd = write_temporary(file_, contents, mode_, temporary);
  // The new file is locked before it takes the name, so that no other run gets in between.
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(temporary.c_str(), file_.c_str()) != 0) {
    error_ = "cannot write EEPROM file " + file_.string() + ": " + reason();
    if (fd >= 0) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
    return false;
  }
  sync_folder(file_);
  if (locked_ >= 0) ::close(locked_);
  locked_ = fd;
  return true;
}

}  // namespace velmo::sim
