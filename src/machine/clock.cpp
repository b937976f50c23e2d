#include "machine/clock.h"

#include <algorithm>

namespace machine {

Clock::EventId Clock::ScheduleAt(Nanos at, Callback callback) {
  const EventId id = next_id_++;
  Event e{at < now_ ? now_ : at, id, std::move(callback)};
  // The first place (from the front) whose event runs before the new one.
  auto it = std::find_if(queue_.begin(), queue_.end(), [&e](const Event& q) { return q.RunsBefore(e); });
  queue_.insert(it, std::move(e));
  return id;
}

void Clock::Cancel(EventId id) {
  if (id == 0) return;
  auto it = std::find_if(queue_.begin(), queue_.end(), [id](const Event& q) { return q.id == id; });
  if (it != queue_.end()) queue_.erase(it);
}

void Clock::RunEventsUntil(Nanos t) {
  while (!queue_.empty() && queue_.back().at <= t) {
    // Out of the queue before it runs: the callback may post or cancel
    // events (its own id included), also ones before t.
    Event e = std::move(queue_.back());
    queue_.pop_back();
    now_ = e.at;
    e.callback();
  }
  if (t > now_) now_ = t;
}

}  // namespace machine
