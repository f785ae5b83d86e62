#pragma once
// A test double that free-function fakes reach while it lives: constructing one installs it,
// destroying it puts back the one it replaced. Each test owns its doubles.

namespace velmo::test {

template <class T>
class Installed {
 public:
  Installed() : previous_(current_) { current_ = static_cast<T*>(this); }
  ~Installed() { current_ = previous_; }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  // The living instance, or null.
  static T* current() { return current_; }

 private:
  T* previous_;
  static inline T* current_ =
      nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
};

}  // namespace velmo::test
