#include "machine/clock.h"

namespace machine {

Clock::EventId Clock::ScheduleAt(Nanos at, Callback callback) {
  EventId id = next_id_++;
  queue_.push(Event{at < now_ ? now_ : at, seq_++, id, std::move(callback)});
  return id;
}

void Clock::Cancel(EventId id) {
  if (id != 0) cancelled_.insert(id);
}

void Clock::DropCancelled() {
  while (!queue_.empty()) {
    auto it = cancelled_.find(queue_.top().id);
    if (it == cancelled_.end()) return;
    cancelled_.erase(it);
    queue_.pop();
  }
}

Nanos Clock::NextEventTime() {
  DropCancelled();
  return queue_.empty() ? UINT64_MAX : queue_.top().at;
}

void Clock::AdvanceTo(Nanos t) {
  for (;;) {
    DropCancelled();
    if (queue_.empty() || queue_.top().at > t) break;
    Event e = queue_.top();
    queue_.pop();
    now_ = e.at;
    e.callback();  // may post or cancel events, including ones before t
  }
  if (t > now_) now_ = t;
}

}  // namespace machine
