#pragma once
// A directory of the running test's own, made afresh and removed with everything in it when the
// object goes: CTest runs tests side by side, so no two tests may share a file name.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace velmo::sim::test {

class TestDir {
 public:
  TestDir() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("velmo-" + name + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a test directory from " + pattern);
    }
    path_ = pattern;
  }
  ~TestDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The directory of the test that runs now, made on first use in each test; the last test's goes
// when the next test asks, or when the program ends.
inline const TestDir& current_test_dir() {
  static std::unique_ptr<TestDir> dir;
  static const ::testing::TestInfo* owner = nullptr;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!dir || owner != info) {
    dir.reset();
    dir = std::make_unique<TestDir>();
    owner = info;
  }
  return *dir;
}

}  // namespace velmo::sim::test
