/*
 * Makes a uniquely named temporary folder and removes it with its contents on destruction.
 */
#include "host/upload-dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace velmo::sim {

UploadDir::UploadDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmo-live-image-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
  path_ = pattern;
}

UploadDir::~UploadDir() {
  // Errors are dropped: a destructor must not throw.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace velmo::sim
