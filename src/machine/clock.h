// Virtual time and the one scheduler every device posts its events into.
// Time is kept in nanoseconds: the 8254 input clock, MFM bit cells and DMA
// byte times all need finer steps than a microsecond.
#pragma once
#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_set>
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
  void Cancel(EventId id);

  // Moves time forward by `delta` (or to `t`), running every event that falls
  // due on the way at its own time.
  void Advance(Nanos delta) { AdvanceTo(now_ + delta); }
  void AdvanceTo(Nanos t) {
    // Most advances (a port access) pass no event: one look at the top.
    if (queue_.empty() || queue_.top().at > t) {
      if (t > now_) now_ = t;
      return;
    }
    RunEventsUntil(t);
  }

  // Time of the earliest pending event, or UINT64_MAX when none is pending.
  Nanos NextEventTime();

 private:
  struct Event {
    Nanos at;
    uint64_t seq;
    EventId id;
    Callback callback;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.at != b.at ? a.at > b.at : a.seq > b.seq;
    }
  };
  void DropCancelled();
  // AdvanceTo when an event is due by t.
  void RunEventsUntil(Nanos t);

  Nanos now_ = 0;
  uint64_t seq_ = 0;
  EventId next_id_ = 1;
  std::priority_queue<Event, std::vector<Event>, Later> queue_;
  std::unordered_set<EventId> cancelled_;
};

}  // namespace machine
