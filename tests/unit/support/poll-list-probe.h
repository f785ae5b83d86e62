#pragma once
// The head of the poll list, seen through the list's public operations: a probe pushed at the
// front names the head as its successor, and is taken off again.
#include "time/event.h"

namespace velmo::test {

inline event_entry* poll_list_head() {
  event_entry probe{};
  event_xpoll_add(&probe, nullptr, nullptr, nullptr);
  event_entry* head = probe.next;
  event_poll_del(&probe);
  return head;
}

}  // namespace velmo::test
