#pragma once
// Virtual time and the events that models schedule in it (a byte finishing on a bus, a PLL locking,
// an EEPROM write cycle ending). The run loop advances time; no model reads a host clock.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "core/sim-time.h"

namespace velmo::sim {

class Scheduler {
 public:
  using Action = std::function<void()>;
  using EventId = std::uint64_t;

  Ticks now() const { return now_; }

  // Runs `action` once time reaches `when` (at once on the next advance when `when` has passed).
  // Events due at the same time run in the order they were scheduled.
  EventId schedule_at(Ticks when, Action action) {
    const EventId id = next_id_++;
    events_.emplace(Key{when < now_ ? now_ : when, id}, std::move(action));
    return id;
  }
  EventId schedule_in(Ticks delay, Action action) {
    return schedule_at(now_ + delay, std::move(action));
  }
  // Cancelling an event that already ran, or was cancelled, does nothing.
  void cancel(EventId id) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->first.id == id) {
        events_.erase(it);
        return;
      }
    }
  }

  std::optional<Ticks> next_event_time() const {
    if (events_.empty()) return std::nullopt;
    return events_.begin()->first.when;
  }

  // Moves time to `t`, running every event due at or before `t` in time order; while an action
  // runs, now() is the action's own time. Time never goes back.
  void advance_to(Ticks t) {
    while (!events_.empty() && events_.begin()->first.when <= t) {
      auto node = events_.extract(events_.begin());
      now_ = node.key().when;
      node.mapped()();
    }
    if (t > now_) now_ = t;
  }

  // Drops every pending event and sets time back to 0 (a new boot).
  void reset() {
    events_.clear();
    now_ = 0;
  }

 private:
  struct Key {
    Ticks when;
    EventId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };
  Ticks now_ = 0;
  EventId next_id_ = 1;
  std::map<Key, Action> events_;
};

}  // namespace velmo::sim
