#pragma once
// SIGINT and SIGTERM as something to wait for: blocked for the whole process (so that every
// thread started after this leaves them to us) and read through a signalfd, so that a stop
// request is an ordinary event and no signal handler or global flag is needed.

namespace velmo::sim::live {

class StopSignals {
 public:
  // Throws std::runtime_error when the signals cannot be taken over.
  StopSignals();
  ~StopSignals();  // the old mask back
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // A descriptor that becomes readable when a stop was asked for.
  int fd() const { return fd_; }
  // Waits up to `timeout_ms` (-1: for ever); true when a stop was asked for.
  bool wait(int timeout_ms) const;

 private:
  int fd_ = -1;
  unsigned long old_mask_[16] = {};
};

}  // namespace velmo::sim::live
