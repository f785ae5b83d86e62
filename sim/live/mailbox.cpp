/*
 * Holds mail for one client between the threads that post and the one that takes. State changes
 * under mutex_, and waiting takers are woken after it is released.
 */
#include "live/mailbox.h"

namespace velmo::sim::live {

void Mailbox::post(const LiveUpdate& update) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    if (mail_.update) {
      merge_into(*mail_.update, update, max_events_);
      ++coalesced_;
    } else {
      mail_.update = update;
    }
  }
  ready_.notify_one();
}

void Mailbox::notify(std::string notice) {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    mail_.notices.push_back(std::move(notice));
    while (mail_.notices.size() > kMaxNotices) mail_.notices.pop_front();
  }
  ready_.notify_one();
}

std::optional<Mailbox::Mail> Mailbox::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, timeout, [&] { return closed_ || mail_.update || !mail_.notices.empty(); });
  // Closing wins over waiting mail, so nothing is handed out afterwards.
  if (closed_ || (!mail_.update && mail_.notices.empty())) return std::nullopt;
  Mail out = std::move(mail_);
  // Needed because a moved-from optional still counts as holding a value; the next post would
  // merge into its emptied remains.
  mail_ = Mail{};
  return out;
}

void Mailbox::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    mail_ = Mail{};
  }
  ready_.notify_all();
}

bool Mailbox::closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::uint64_t Mailbox::coalesced() const {
  const std::lock_guard lock(mutex_);
  return coalesced_;
}

}  // namespace velmo::sim::live
