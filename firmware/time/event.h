#pragma once
#include <cstdint>

// A poll function tells from its argument whether a condition holds (1) or not (0).
using event_poll_fn = std::uint8_t (*)(void* arg);
using event_callback_fn = void (*)(void* arg);

// The poll list's record; it lives in its owner's static storage, the list only links it.
struct event_entry {
  std::uint8_t xpoll;
  event_entry* next;
  event_poll_fn poll;
  event_callback_fn callback;
  void* arg;
};

void event_init();
void event_xpoll_add(event_entry* entry, event_poll_fn poll, event_callback_fn callback, void* arg);
void event_poll_del(event_entry* entry);
void event_xpoll_del(event_entry* entry);
