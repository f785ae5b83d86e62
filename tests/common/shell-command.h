#pragma once
// A shell command run to its end from a test: its exit status and what it wrote to stdout.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace velmo::sim::test {

struct CommandResult {
  int status;  // the exit status; -1 when the command did not exit on its own
  std::string out;
};

inline CommandResult run_shell(const std::string& command) {
  CommandResult r{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  std::array<char, 4096> buffer;
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    r.out.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace velmo::sim::test
