// The poll list against a model: random sequences of adds, removals (both forms) and repeated
// initialisations on a pool of entries. After every step the list read from its head must be the
// model's, newest first, and every entry's fields must be what the operations left there: an add
// fills them, nothing else changes them except the next of an entry that stays on the list.
// An add of an entry already on the list removes it first, as the timers do.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz-check.h"
#include "poll-list-probe.h"
#include "time/event.h"

namespace {

constexpr std::size_t kEntries = 6;

std::uint8_t poll_yes(void* /*arg*/) { return 1; }
std::uint8_t poll_no(void* /*arg*/) { return 0; }
void callback_a(void* /*arg*/) {}
void callback_b(void* /*arg*/) {}

constexpr std::array<event_poll_fn, 3> kPolls = {poll_yes, poll_no, nullptr};
constexpr std::array<event_callback_fn, 3> kCallbacks = {callback_a, callback_b, nullptr};

std::array<event_entry, kEntries> pool;
// What no operation of the list writes: an entry that was never added keeps it as its next.
event_entry untouched;

class Model {
 public:
  Model() { expected_.fill(event_entry{0, &untouched, nullptr, nullptr, nullptr}); }

  const event_entry& expected(std::size_t i) {
    // An entry on the list names its successor on it.
    const auto at = std::find(list_.begin(), list_.end(), i);
    if (at != list_.end()) {
      expected_[i].next = at + 1 == list_.end() ? nullptr : &pool[*(at + 1)];
    }
    return expected_[i];
  }
  void add(std::size_t i, event_poll_fn poll, event_callback_fn callback, void* arg) {
    remove(i);
    expected_[i] = {1, list_.empty() ? nullptr : &pool[list_.front()], poll, callback, arg};
    list_.insert(list_.begin(), i);
  }
  // The removed entry keeps its successor as its next.
  void remove(std::size_t i) {
    const auto at = std::find(list_.begin(), list_.end(), i);
    if (at == list_.end()) return;
    expected_[i].next = at + 1 == list_.end() ? nullptr : &pool[*(at + 1)];
    list_.erase(at);
  }
  bool on_list(std::size_t i) const {
    return std::find(list_.begin(), list_.end(), i) != list_.end();
  }
  std::vector<const event_entry*> list() const {
    std::vector<const event_entry*> out;
    for (const std::size_t i : list_) out.push_back(&pool[i]);
    return out;
  }

 private:
  std::vector<std::size_t> list_;  // newest first
  std::array<event_entry, kEntries> expected_{};
};

// The list from its head, followed for at most one step more than the pool has entries, so that a
// cycle shows as a list too long.
std::vector<const event_entry*> walk() {
  std::vector<const event_entry*> out;
  for (const event_entry* e = velmo::test::poll_list_head(); e != nullptr && out.size() <= kEntries;
       e = e->next) {
    out.push_back(e);
  }
  return out;
}

bool same(const event_entry& a, const event_entry& b) {
  return a.xpoll == b.xpoll && a.next == b.next && a.poll == b.poll && a.callback == b.callback &&
         a.arg == b.arg;
}

}  // namespace

// The list's once-flag is process state: the first event_init happens here, so that every input
// sees only the later calls, which must change nothing.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  event_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  Model model;
  pool.fill(event_entry{0, &untouched, nullptr, nullptr, nullptr});
  VELMO_FUZZ_CHECK(walk().empty());

  while (data.remaining_bytes() > 0) {
    const std::size_t i = data.ConsumeIntegralInRange<std::size_t>(0, kEntries - 1);
    event_entry* entry = &pool[i];
    switch (data.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const event_poll_fn poll = data.PickValueInArray(kPolls);
        const event_callback_fn callback = data.PickValueInArray(kCallbacks);
        void* arg = data.ConsumeBool()
                        ? static_cast<void*>(
                              &pool[data.ConsumeIntegralInRange<std::size_t>(0, kEntries - 1)])
                        : nullptr;
        if (model.on_list(i)) event_poll_del(entry);
        event_xpoll_add(entry, poll, callback, arg);
        model.add(i, poll, callback, arg);
        break;
      }
      case 1:
        event_poll_del(entry);
        model.remove(i);
        break;
      case 2:
        event_xpoll_del(entry);
        model.remove(i);
        break;
      default:
        event_init();
        break;
    }
    VELMO_FUZZ_CHECK(walk() == model.list());
    for (std::size_t k = 0; k < kEntries; ++k) VELMO_FUZZ_CHECK(same(pool[k], model.expected(k)));
  }

  // The next input starts from an empty list.
  for (event_entry& e : pool) event_poll_del(&e);
  VELMO_FUZZ_CHECK(walk().empty());
  return 0;
}
