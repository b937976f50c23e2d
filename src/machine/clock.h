// Virtual time and the one scheduler every device posts its events into.
// Time is kept in nanoseconds: the 8254 input clock, MFM bit cells and DMA
// byte times all need finer steps than a microsecond.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace machine {

using Nanos = uint64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;

class Clock {
 public:
  using EventId = uint64_t;
  using Callback = std::function<void()>;

  Nanos Now() const { return now_; }

  // Runs `callback` when virtual time reaches `at` (at once on the next
  // advance when `at` is already past). Events at the same time run in the
  // order they were posted.
  EventId ScheduleAt(Nanos at, Callback callback);
  EventId ScheduleIn(Nanos delay, Callback callback) { return ScheduleAt(now_ + delay, std::move(callback)); }
  // Takes the event out of the queue at once. An id that is not queued (0,
  // an event that has run or was cancelled before) changes nothing.
  void Cancel(EventId id);

  // Moves time forward by `delta` (or to `t`), running every event that falls
  // due on the way at its own time.
  void Advance(Nanos delta) { AdvanceTo(now_ + delta); }
  void AdvanceTo(Nanos t) {
    // Most advances (a port access) pass no event: one look at the first.
    if (queue_.empty() || queue_.back().at > t) {
      if (t > now_) now_ = t;
      return;
    }
    RunEventsUntil(t);
  }

  // Time of the earliest pending event, or UINT64_MAX when none is pending.
  Nanos NextEventTime() const { return queue_.empty() ? UINT64_MAX : queue_.back().at; }

  size_t PendingEvents() const { return queue_.size(); }
  // Entries in all of the clock's tables together. They hold only events
  // still queued, so a machine that waits keeps this as small as what it
  // has pending.
  size_t TableEntries() const { return queue_.size(); }

 private:
  // Ids grow with every posting, so (at, id) orders events by time and then
  // by posting order.
  struct Event {
    Nanos at;
    EventId id;
    Callback callback;
    bool RunsBefore(const Event& o) const { return at != o.at ? at < o.at : id < o.id; }
  };
  // AdvanceTo when an event is due by t.
  void RunEventsUntil(Nanos t);

  Nanos now_ = 0;
  EventId next_id_ = 1;
  // The few pending events, latest first: the next one is at the back, and
  // a new one (most often the latest) goes in near the front without a
  // node to allocate.
  std::vector<Event> queue_;
};

}  // namespace machine
