#pragma once
// Virtual time and the events that models schedule in it (a byte finishing on a bus, a PLL locking,
// an EEPROM write cycle ending). The run loop advances time; no model reads a host clock.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
    const Key key{at, id};
    // Kept latest first, so that the next event is the last: no allocation once the few
    // events a board keeps pending have been there.
    const auto place = std::partition_point(events_.begin(), events_.end(),
                                            [&](const Event& e) { return key < e.key; });
    events_.insert(place, Event{key, std::move(action)});
    if (at < next_due_) next_due_ = at;
    return id;
  }
  EventId schedule_in(Ticks delay, Action action) {
    return schedule_at(now_ + delay, std::move(action));
  }
  // Cancelling an event that already ran, or was cancelled, does nothing.
  void cancel(EventId id) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (it->key.id == id) {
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
      Event next = std::move(events_.back());
      events_.pop_back();
      now_ = next.key.when;
      refresh_next_due();
      next.action();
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
  void refresh_next_due() { next_due_ = events_.empty() ? kNone : events_.back().key.when; }

  Ticks now_ = 0;
  EventId next_id_ = 1;
  Ticks next_due_ = kNone;
  struct Event {
    Key key;
    Action action;
  };
  std::vector<Event> events_;  // latest first
};

}  // namespace velmo::sim
