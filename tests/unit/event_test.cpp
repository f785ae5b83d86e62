// The poll list: newest first, removal from anywhere, entries never changed by removal.
#include "time/event.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace velmo::test {
namespace {

std::uint8_t poll_fn(void* /*arg*/) { return 1; }
void callback_fn(void* /*arg*/) {}

class PollList : public ::testing::Test {
 protected:
  ~PollList() override {
    for (event_entry& e : entries) event_poll_del(&e);
  }

  void add(event_entry& e) { event_xpoll_add(&e, poll_fn, callback_fn, &e); }

  // The list from its head, followed through the next fields; a probe pushed at the front names
  // the head as its successor.
  static std::vector<const event_entry*> list() {
    event_entry probe{};
    event_xpoll_add(&probe, nullptr, nullptr, nullptr);
    const event_entry* cur = probe.next;
    event_poll_del(&probe);
    std::vector<const event_entry*> out;
    for (; cur != nullptr && out.size() < 10; cur = cur->next) out.push_back(cur);
    return out;
  }

  std::array<event_entry, 4> entries{};
  event_entry& a = entries[0];
  event_entry& b = entries[1];
  event_entry& c = entries[2];
  event_entry& d = entries[3];
};

TEST_F(PollList, AddPushesAtTheFrontAndFillsTheEntry) {
  int arg = 0;
  event_xpoll_add(&a, poll_fn, callback_fn, &arg);
  add(b);
  EXPECT_EQ(list(), (std::vector<const event_entry*>{&b, &a}));
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(a.xpoll, 1);
  EXPECT_EQ(a.poll, &poll_fn);
  EXPECT_EQ(a.callback, &callback_fn);
  EXPECT_EQ(a.arg, &arg);
}

TEST_F(PollList, RemovesFromAnyPlace) {
  struct Case {
    event_entry* removed;
    std::vector<const event_entry*> left;
  };
  for (const Case& k : {Case{&c, {&b, &a}}, Case{&b, {&c, &a}}, Case{&a, {&c, &b}}}) {
    add(a);
    add(b);
    add(c);  // c, b, a
    const event_entry* successor = k.removed->next;
    event_poll_del(k.removed);
    EXPECT_EQ(list(), k.left);
    EXPECT_EQ(k.removed->next, successor) << "removal changed the removed entry's next";
    EXPECT_EQ(k.removed->xpoll, 1);
    EXPECT_EQ(k.removed->arg, k.removed);
    for (event_entry& e : entries) event_poll_del(&e);
  }
}

TEST_F(PollList, RemovingTheOnlyEntryEmptiesTheList) {
  add(a);
  event_xpoll_del(&a);
  EXPECT_TRUE(list().empty());
}

TEST_F(PollList, RemovingAnEntryNotOnTheListChangesNothing) {
  event_poll_del(&d);  // empty list
  EXPECT_TRUE(list().empty());
  add(a);
  add(b);
  event_poll_del(&d);
  event_xpoll_del(&d);
  EXPECT_EQ(list(), (std::vector<const event_entry*>{&b, &a}));
}

TEST_F(PollList, RemoveThenAddKeepsTheEntryOnceAtTheFront) {
  add(a);
  add(b);
  for (int round = 0; round < 3; ++round) {
    event_xpoll_del(&a);
    add(a);
  }
  EXPECT_EQ(list(), (std::vector<const event_entry*>{&a, &b}));
}

// The once-flag is module state for the whole test program; no other test here calls
// event_init.
TEST_F(PollList, InitEmptiesTheListOnTheFirstCallOnly) {
  add(a);
  event_init();
  EXPECT_TRUE(list().empty());
  add(b);
  event_init();
  EXPECT_EQ(list(), (std::vector<const event_entry*>{&b}));
}

}  // namespace
}  // namespace velmo::test
