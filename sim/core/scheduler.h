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
    const Ticks at = when < now_ ? now_ : when;
    events_.emplace(Key{at, id}, std::move(action));
    if (at < next_due_) next_due_ = at;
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
        refresh_next_due();
        return;
      }
    }
  }

  std::optional<Ticks> next_event_time() const {
    if (events_.empty()) return std::nullopt;
    return next_due_;
  }
  // An event is due at or before `t`.
  bool due_by(Ticks t) const { return next_due_ <= t; }

  // Moves time to `t`, running every event due at or before `t` in time order; while an action
  // runs, now() is the action's own time. Time never goes back.
  void advance_to(Ticks t) {
    while (next_due_ <= t) {
      auto node = events_.extract(events_.begin());
      now_ = node.key().when;
      refresh_next_due();
      node.mapped()();
    }
    if (t > now_) now_ = t;
  }

  // Drops every pending event and sets time back to 0 (a new boot).
  void reset() {
    events_.clear();
    next_due_ = kNone;
    now_ = 0;
  }

 private:
  struct Key {
    Ticks when;
    EventId id;
    bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
  };
  static constexpr Ticks kNone = ~Ticks{0};  // no event pending
  // The first event's time, kept apart from the map: the run loop asks at every access.
  void refresh_next_due() { next_due_ = events_.empty() ? kNone : events_.begin()->first.when; }

  Ticks now_ = 0;
  EventId next_id_ = 1;
  Ticks next_due_ = kNone;
  std::map<Key, Action> events_;
};

}  // namespace velmo::sim
