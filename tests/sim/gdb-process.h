#pragma once
// What the GDB server tests need from the outside: velmo-sim --gdb as a child process whose
// output goes to a file in the test's own directory, a small remote-protocol client over TCP,
// and a program run to its end with its output.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace velmo::sim::test {

// "0x1f": an address as GDB's commands take it.
inline std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

class ServerProcess {
 public:
  // Starts velmo-sim with `args` (the image, --gdb 0 ...); its stdout and stderr go to `log`.
  ServerProcess(const std::vector<std::string>& args, std::filesystem::path log);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // The port from "listening on ADDR:PORT"; 0 when the line does not come within 20 s.
  std::uint16_t port();
  // The exit status once the process has ended by itself within `timeout`; -1 otherwise.
  int wait_exit(std::chrono::milliseconds timeout);
  // SIGTERM, then the exit status (-1 when it does not end within 10 s).
  int terminate();
  std::string output() const;

 private:
  int pid_ = -1;
  std::filesystem::path log_;
};

class RspClient {
 public:
  explicit RspClient(std::uint16_t port);  // throws std::runtime_error when it cannot connect
  ~RspClient();
  RspClient(const RspClient&) = delete;
  RspClient& operator=(const RspClient&) = delete;

  void send_raw(const std::string& bytes);
  // What arrives within `timeout` (less when the peer closes); `closed` tells whether it did.
  std::string receive(std::chrono::milliseconds timeout, bool* closed = nullptr);
  // Reads until a whole packet has come: its data; "<timeout>" or "<closed>" otherwise. Acks
  // before it are dropped.
  std::string next_packet(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends `data` framed and returns the reply's data.
  std::string ask(const std::string& data);
  // A monitor command: the console output it sends before its OK, decoded.
  std::string monitor(const std::string& command);
  void close();

 private:
  int fd_ = -1;
  std::string pending_;
};

// Runs `argv` to its end (killed after `timeout`) and returns its exit status; stdout and stderr
// go to the file `log` and into `output`.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log,
                std::string& output, std::chrono::seconds timeout);

}  // namespace velmo::sim::test
