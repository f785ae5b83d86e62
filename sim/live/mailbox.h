#pragma once
// What waits for one client: at most one update (later ones merge into it) and a few notices
// (replies and errors, the oldest dropped past kMaxNotices). The board's thread posts and never
// waits on a client; the client's sender takes whatever is there when it is ready for more.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "live/live-update.h"

namespace velmo::sim::live {

class Mailbox {
 public:
  static constexpr std::size_t kMaxNotices = 16;

  struct Mail {
    std::deque<std::string> notices;  // JSON texts, oldest first
    std::optional<LiveUpdate> update;
  };

  explicit Mailbox(std::size_t max_events = kMaxEvents) : max_events_(max_events) {}

  void post(const LiveUpdate& update);
  void notify(std::string notice);
  // Waits up to `timeout` for mail; nullopt once closed (and emptied) or on time-out with none.
  std::optional<Mail> take(std::chrono::milliseconds timeout);
  void close();
  bool closed() const;
  // Updates that were merged into one still waiting, since the mailbox was made.
  std::uint64_t coalesced() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t max_events_;
  Mail mail_;
  bool closed_ = false;
  std::uint64_t coalesced_ = 0;
};

}  // namespace velmo::sim::live
