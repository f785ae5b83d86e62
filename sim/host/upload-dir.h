#pragma once
// A folder of its own for one upload (made with mkdtemp under the host's temporary folder), gone
// with everything in it when the object goes.

#include <filesystem>

namespace velmo::sim {

class UploadDir {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  UploadDir();
  ~UploadDir();
  UploadDir(const UploadDir&) = delete;
  UploadDir& operator=(const UploadDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace velmo::sim
