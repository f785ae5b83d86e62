// The poll list: an intrusive singly linked list of registrations, newest first. Entries live in
// their owners' static storage; the list only links them and never changes their other fields.
// There is no dispatcher: nothing walks the list to call poll functions or callbacks.
#include "time/event.h"

#include <cstdint>

namespace {

event_entry* poll_list;
std::uint8_t inited;

}  // namespace

void event_init() {
  if (inited != 0) return;
  poll_list = nullptr;
  inited = 1;
}

void event_xpoll_add(event_entry* entry, event_poll_fn poll, event_callback_fn callback,
                     void* arg) {
  entry->xpoll = 1;
  entry->poll = poll;
  entry->callback = callback;
  entry->arg = arg;
  entry->next = poll_list;
  poll_list = entry;
}

// Walks the whole list; the removed entry keeps its own next.
void event_poll_del(event_entry* entry) {
  event_entry* prev = nullptr;
  for (event_entry* cur = poll_list; cur != nullptr; prev = cur, cur = cur->next) {
    if (cur != entry) continue;
    if (prev == nullptr) {
      poll_list = cur->next;
    } else {
      prev->next = cur->next;
    }
  }
}

void event_xpoll_del(event_entry* entry) { event_poll_del(entry); }
