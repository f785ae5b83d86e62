#pragma once
// The board's own thread: it runs the LiveBoard in slices of simulated time paced to the wall
// clock, and after each frame's worth posts what changed to every attached mailbox. A mailbox
// merges what its client has not taken yet, so no client can hold up the board or another client.
//
// Other threads talk to the board only through tasks that this thread runs between slices; the
// queue of tasks is bounded, and a task that does not fit is refused at once. A caller that stops
// waiting for a task withdraws it: a task that has not begun never runs, and one that has begun is
// waited for, so that no task outlives the caller whose locals it may use.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live/command.h"
#include "live/live-board.h"
#include "live/mailbox.h"
#include "live/pacer.h"

namespace velmo::sim::live {

class LiveRunner {
 public:
  static constexpr std::chrono::microseconds kFrame{16'667};  // 60 updates a second
  static constexpr std::size_t kMaxTasks = 64;

  using Log = std::function<void(const std::string&)>;

  // `log` hears of every failure to save the EEPROM file as it happens.
  explicit LiveRunner(std::unique_ptr<LiveBoard> board, Log log = {});
  ~LiveRunner();  // stops the thread
  LiveRunner(const LiveRunner&) = delete;
  LiveRunner& operator=(const LiveRunner&) = delete;

  void start();
  // Stops the thread and finishes the board (the EEPROM file saved); returns finish()'s error.
  std::string stop();

  // A task for the board's thread; false when the queue is full or the runner has stopped.
  bool post(std::function<void(LiveBoard&)> task);
  // The same, waiting for its result for at most `timeout`; nullopt when it was refused or did not
  // begin in time (it is then withdrawn and never runs). An exception the task throws comes out
  // here.
  template <typename R>
  std::optional<R> call(std::function<R(LiveBoard&)> task, std::chrono::milliseconds timeout);

  // A command from a client; the returned text is empty when it was taken, else why not.
  std::string command(const Command& command);

  // The mailbox gets the whole state first, then every update.
  bool attach(const std::shared_ptr<Mailbox>& mailbox);
  void detach(const std::shared_ptr<Mailbox>& mailbox);

 private:
  void loop();
  void notify_all(const std::string& notice);
  void apply(const Command& command);
  void publish();
  bool run_tasks();
  double measured_rate(Ticks board_now, Pacer::Clock::time_point wall_now);

  std::unique_ptr<LiveBoard> board_;
  Log log_;
  Pacer pacer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(LiveBoard&)>> tasks_;
  std::vector<std::shared_ptr<Mailbox>> mailboxes_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
  // Board thread only.
  std::deque<std::pair<Pacer::Clock::time_point, Ticks>> rate_samples_;
  unsigned rate_boot_ = 0;
  Ticks chunk_ = kTicksPerMs;  // simulated time per run at "max" speed
};

// Between a caller and its task on the board's thread: whether the task may still begin.
class TaskClaim {
 public:
  // The board's thread: true when the task may run (the caller still waits).
  bool begin() {
    const std::lock_guard lock(mutex_);
    if (state_ != State::Queued) return false;
    state_ = State::Running;
    return true;
  }
  void finish() {
    {
      const std::lock_guard lock(mutex_);
      state_ = State::Done;
    }
    done_.notify_all();
  }
  // The caller gives up: true when the task will never run; otherwise it has begun, and this
  // waits until it is over.
  bool withdraw() {
    std::unique_lock lock(mutex_);
    if (state_ == State::Queued) {
      state_ = State::Withdrawn;
      return true;
    }
    done_.wait(lock, [&] { return state_ == State::Done; });
    return false;
  }

 private:
  enum class State : std::uint8_t { Queued, Running, Done, Withdrawn };
  std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::Queued;
};

template <typename R>
std::optional<R> LiveRunner::call(std::function<R(LiveBoard&)> task,
                                  std::chrono::milliseconds timeout) {
  auto promise = std::make_shared<std::promise<R>>();
  auto claim = std::make_shared<TaskClaim>();
  std::future<R> result = promise->get_future();
  // The task is held by reference, never copied onto the queue: it is the caller's, and the
  // claim keeps it from running once the caller has gone.
  if (!post([promise, claim, &task](LiveBoard& b) {
        if (!claim->begin()) return;
        try {
          promise->set_value(task(b));
        } catch (...) {
          promise->set_exception(std::current_exception());
        }
        claim->finish();
      })) {
    return std::nullopt;
  }
  if (result.wait_for(timeout) != std::future_status::ready && claim->withdraw()) {
    return std::nullopt;
  }
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the runner stopped before the task ran
  }
}

}  // namespace velmo::sim::live
