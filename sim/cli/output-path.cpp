#include "cli/output-path.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "views/png-panel.h"

namespace velmo::sim::cli {
namespace {

namespace fs = std::filesystem;

std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// Reads errno, so it must be called straight after the failed access().
std::string errno_text() {
  return lower_first(std::error_code(errno, std::generic_category()).message());
}

// Why `file` cannot be written as a regular file, or "" when it can.
std::string check_regular(const fs::path& file) {
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  if (fs::is_directory(status)) return "is a directory";
  if (status.type() != fs::file_type::not_found) {
    if (::access(file.c_str(), W_OK) != 0) return errno_text();
    return "";
  }
  // status() follows links and reports a dangling one as not found; symlink_status() looks at the
  // link itself.
  if (fs::is_symlink(fs::symlink_status(file, error))) return "is a link to nothing";
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const fs::file_status folder_status = fs::status(folder, error);
  if (folder_status.type() == fs::file_type::not_found) {
    return "its folder " + folder.string() + " does not exist";
  }
  if (!fs::is_directory(folder_status)) return folder.string() + " is not a folder";
  // Creating a file takes both write and search permission on its folder.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "its folder " + folder.string() + ": " + errno_text();
  }
  return "";
}

}  // namespace

OutputPath OutputPath::check(const std::string& path, const std::string& option, unsigned boots) {
  const auto refuse = [&](const std::string& file, const std::string& why) {
    return std::invalid_argument(option + ": cannot write " + file + ": " + why);
  };
  if (path.empty()) throw std::invalid_argument(option + " takes a file name");
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  const bool special = status.type() != fs::file_type::not_found && !fs::is_regular_file(status) &&
                       !fs::is_directory(status);
  if (special) {
    // Opened here without blocking, so that a FIFO nothing reads is refused now instead of
    // holding the run in open() for ever; a disk or a socket is no place for a picture or a log.
    if (fs::is_block_file(status)) throw refuse(path, "is a block device, not a file");
    if (fs::is_socket(status)) throw refuse(path, "is a socket, not a file");
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      throw refuse(path, errno == ENXIO && fs::is_fifo(status) ? "is a FIFO that nothing reads"
                                                               : errno_text());
    }
    ::close(fd);
    return OutputPath(path, false, boots);
  }
  OutputPath out(path, boots > 1, boots);
  // Every numbered file, so that no boot finds its file refused after the others ran.
  for (unsigned boot = 1; boot <= (out.numbered_ ? boots : 1u); ++boot) {
    const std::string file = out.for_boot(boot);
    if (const std::string why = check_regular(file); !why.empty()) throw refuse(file, why);
  }
  return out;
}

std::string OutputPath::for_boot(unsigned boot) const {
  if (!numbered_) return path_;
  return numbered_path(path_, static_cast<int>(boot), static_cast<int>(boots_));
}

}  // namespace velmo::sim::cli
