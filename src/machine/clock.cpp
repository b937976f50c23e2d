#include "machine/clock.h"

namespace machine {

Clock::EventId Clock::ScheduleAt(Nanos at, Callback callback) {
  EventId id = next_id_++;
  Key key{at < now_ ? now_ : at, seq_++};
  queue_.emplace(key, Event{id, std::move(callback)});
  due_.emplace(id, key);
  return id;
}

void Clock::Cancel(EventId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return;
  queue_.erase(it->second);
  due_.erase(it);
}

void Clock::RunEventsUntil(Nanos t) {
  while (!queue_.empty() && queue_.begin()->first.at <= t) {
    // Out of both tables before it runs: the callback may post or cancel
    // events (its own id included), also ones before t.
    auto node = queue_.extract(queue_.begin());
    due_.erase(node.mapped().id);
    now_ = node.key().at;
    node.mapped().callback();
  }
  if (t > now_) now_ = t;
}

}  // namespace machine
