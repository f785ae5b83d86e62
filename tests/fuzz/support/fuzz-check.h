#pragma once
// A failed check ends the fuzzer's run with the message and an abort, which libFuzzer reports as
// a crash and keeps the input that caused it.
#include <cstdio>
#include <cstdlib>

namespace velmo::fuzz {

[[noreturn]] inline void check_failed(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

}  // namespace velmo::fuzz

#define VELMO_FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::velmo::fuzz::check_failed(__FILE__, __LINE__, #condition))
