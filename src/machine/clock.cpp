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
  while (!queue_.empty() && !cancelled_.empty()) {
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
  // Most advances (a port access) pass no event: one look at the top. A
  // cancelled event is dropped only once it is due, which changes nothing
  // about what runs when.
  while (!queue_.empty() && queue_.top().at <= t) {
    if (!cancelled_.empty()) {
      auto it = cancelled_.find(queue_.top().id);
      if (it != cancelled_.end()) {
        cancelled_.erase(it);
        queue_.pop();
        continue;
      }
    }
    // Moving the callback out leaves the time and order keys the heap
    // compares, so the pop still sees a valid top.
    Event e = std::move(const_cast<Event&>(queue_.top()));
    queue_.pop();
    now_ = e.at;
    e.callback();  // may post or cancel events, including ones before t
  }
  if (t > now_) now_ = t;
}

}  // namespace machine
