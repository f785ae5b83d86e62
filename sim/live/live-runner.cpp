/*
 * Keeps one simulated board running on its own thread and hands its state to the attached
 * mailboxes. loop() runs the queued tasks, advances the board, publishes, then sleeps until the
 * next frame or until a task arrives. mutex_ guards the task queue, the mailbox list and the stop
 * flags; the board and the pacer have no lock and belong to the board's thread between start() and
 * the join in stop().
 */
#include "live/live-runner.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmo::sim::live {
namespace {

// At "max" speed the board runs a chunk of simulated time between looks at the clock, sized from
// the last one so that a chunk takes about a quarter of a frame: each run has a cost of its own,
// and a chunk much longer than a frame would hold up the updates.
constexpr Ticks kMinChunk = kTicksPerMs / 10;
// The ceiling keeps one very cheap chunk from making the next so long that the clock goes unread.
constexpr Ticks kMaxChunk = 500 * kTicksPerMs;

// Joins lambdas into one callable, so that std::visit picks the branch by the type of the command.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

LiveRunner::LiveRunner(std::unique_ptr<LiveBoard> board, Log log)
    : board_(std::move(board)), log_(std::move(log)) {}

// Drops the error that finish() may give; a caller that wants it calls stop() first, after which
// this call does nothing.
LiveRunner::~LiveRunner() { (void)stop(); }

void LiveRunner::start() {
  pacer_.rebase(board_->now(), Pacer::Clock::now());
  thread_ = std::thread([this] { loop(); });
}

std::string LiveRunner::stop() {
  {
    const std::lock_guard lock(mutex_);
    if (stopped_) return {};
    stopping_ = true;
    stopped_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::vector<std::shared_ptr<Mailbox>> mailboxes;
  {
    const std::lock_guard lock(mutex_);
    // Swapped out so that close() runs without mutex_ held.
    mailboxes.swap(mailboxes_);
    tasks_.clear();
  }
  for (const auto& m : mailboxes) m->close();
  // Only after the join, since the thread was using the board until then.
  return board_->finish();
}

bool LiveRunner::post(std::function<void(LiveBoard&)> task) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || tasks_.size() >= kMaxTasks) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
  return true;
}

std::string LiveRunner::command(const Command& command) {
  // Captured by value because the task may run after the caller's command is gone. An empty answer
  // means queued, not carried out.
  return post([this, command](LiveBoard&) { apply(command); }) ? ""
                                                               : "the board is busy: try again";
}

bool LiveRunner::attach(const std::shared_ptr<Mailbox>& mailbox) {
  // State and registration share one task, so no publish() falls between them and the mailbox
  // misses no update.
  return post([this, mailbox](LiveBoard& b) {
    mailbox->post(b.full_state());
    const std::lock_guard lock(mutex_);
    mailboxes_.push_back(mailbox);
  });
}

void LiveRunner::detach(const std::shared_ptr<Mailbox>& mailbox) {
  mailbox->close();
  const std::lock_guard lock(mutex_);
  std::erase(mailboxes_, mailbox);
}

void LiveRunner::apply(const Command& command) {
  const auto now = Pacer::Clock::now();
  std::visit(Overloaded{
                 [&](const ResetCommand&) {
                   board_->reset();
                   pacer_.rebase(board_->now(), now);
                 },
                 [&](const FaultCommand& c) { board_->set_fault(c.fault); },
                 [&](const EepromCommand& c) {
                   std::string error;
                   if (!board_->write_eeprom(c.address, c.bytes, error)) {
                     if (log_) log_("live: cannot save the EEPROM file: " + error);
                     // This takes mutex_, which works because run_tasks() runs its tasks with the
                     // lock released.
                     notify_all("EEPROM file: " + error);
                   }
                 },
                 [&](const SpeedCommand& c) { pacer_.set_speed(c.factor, board_->now(), now); },
                 [&](const PauseCommand& c) { pacer_.set_paused(c.paused, board_->now(), now); },
                 [&](const SerialCommand& c) { board_->send_serial(c.bytes); },
                 [&](const AnalogCommand& c) { board_->set_analog_input(c.channel, c.microvolts); },
             },
             command);
}

void LiveRunner::notify_all(const std::string& message) {
  const std::string notice = nlohmann::json{{"type", "error"}, {"message", message}}.dump();
  const std::lock_guard lock(mutex_);
  for (const auto& m : mailboxes_) m->notify(notice);
}

bool LiveRunner::run_tasks() {
  std::deque<std::function<void(LiveBoard&)>> tasks;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    tasks.swap(tasks_);
  }
  const unsigned boot = board_->simulator().boots();
  for (auto& task : tasks) {
    try {
      task(*board_);
    } catch (const std::exception&) {
      // A task that fails leaves the board as it was; the caller hears of it through its own
      // result where it waits for one.
    }
  }
  // Whichever task changed the boot count, the pacer starts again from the board's present time.
  if (board_->simulator().boots() != boot) pacer_.rebase(board_->now(), Pacer::Clock::now());
  return true;
}

double LiveRunner::measured_rate(Ticks board_now, Pacer::Clock::time_point wall_now) {
  const unsigned boot = board_->simulator().boots();
  if (boot != rate_boot_) {
    rate_samples_.clear();
    rate_boot_ = boot;
  }
  rate_samples_.emplace_back(wall_now, board_now);
  // Keeps about the last second, but at least two samples, so that a long gap still has a span to
  // measure. Half a second of board time over one second of wall time gives 0.5.
  while (rate_samples_.size() > 2 &&
         wall_now - rate_samples_.front().first > std::chrono::seconds(1)) {
    rate_samples_.pop_front();
  }
  const auto& [wall0, board0] = rate_samples_.front();
  const double wall = std::chrono::duration<double>(wall_now - wall0).count();
  if (wall <= 0) return 0;
  return static_cast<double>(board_now - board0) / static_cast<double>(kTicksPerSecond) / wall;
}

void LiveRunner::publish() {
  LiveUpdate update = board_->collect();
  update.paused = pacer_.paused();
  update.speed = pacer_.speed();
  update.rate = measured_rate(update.time, Pacer::Clock::now());
  // A standing board keeps the state that collect() gave it, even while paused.
  if (update.paused && !board_->standing()) update.state = "paused";
  const std::lock_guard lock(mutex_);
  for (const auto& m : mailboxes_) m->post(update);
}

void LiveRunner::loop() {
  auto next_frame = Pacer::Clock::now() + kFrame;
  while (run_tasks()) {
    const auto now = Pacer::Clock::now();
    const std::optional<Ticks> target = pacer_.target(board_->now(), now);
    if (target) {
      board_->run_until(*target);
    } else {
      // As fast as it goes: slices until the frame is over, looking at the clock between them.
      while (!board_->standing() && Pacer::Clock::now() < next_frame) {
        const auto begin = Pacer::Clock::now();
        const Ticks from = board_->now();
        board_->run_until(from + chunk_);
        const double took = std::chrono::duration<double>(Pacer::Clock::now() - begin).count();
        const double wanted = std::chrono::duration<double>(kFrame).count() / 4;
        const double ran = static_cast<double>(board_->now() - from);
        // A run that did not advance says nothing about speed, so chunk_ stays. Otherwise 1 ms of
        // board time in 0.5 ms of wall time makes the next chunk about 8.3 ms, as a quarter of a
        // frame is about 4.17 ms.
        if (ran > 0) {
          const double next = ran * wanted / std::max(took, 1e-6);
          chunk_ = std::clamp(static_cast<Ticks>(next), kMinChunk, kMaxChunk);
        }
      }
    }
    publish();
    std::unique_lock lock(mutex_);
    // Wakes early for a task but leaves next_frame alone, so a command is handled between frames
    // without shifting their times.
    wake_.wait_until(lock, next_frame, [&] { return stopping_ || !tasks_.empty(); });
    if (Pacer::Clock::now() >= next_frame) {
      next_frame += kFrame;
      // A host too slow for the frame rate does not make up for frames it missed.
      if (next_frame < Pacer::Clock::now()) next_frame = Pacer::Clock::now() + kFrame;
    }
  }
}

}  // namespace velmo::sim::live
