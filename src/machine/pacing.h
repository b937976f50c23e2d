// How virtual time relates to wall time.
//   warp:  time jumps to the next event whenever the program idles;
//          deterministic and as fast as the host allows (tests, batch runs).
//   real:  virtual time never runs ahead of wall time; idle polls sleep.
//   turbo: warp while a disk operation keeps the hardware busy, real
//          otherwise, so dialogs keep human timing and disk work is fast.
//   unattended: warp, except while the program waits for a person (has
//          polled for a key and found none for a while), which follows the
//          wall clock so that the processor is not spun; for a run with no
//          window and no real drive, which has nobody to pace its work for.
//          Chosen by the host, not by name.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "machine/clock.h"

namespace machine {

enum class Pacing { kWarp, kReal, kTurbo, kUnattended };

std::optional<Pacing> ParsePacing(std::string_view name);

class Pacer {
 public:
  Pacer(Clock& clock, Pacing pacing) : clock_(clock), pacing_(pacing) {}

  Pacing Mode() const { return pacing_; }
  void SetMode(Pacing p);
  // Reports whether the hardware is doing disk work now (for turbo).
  std::function<bool()> hardware_busy;

  // The program waits for a person: it has polled for a key and found none
  // for a while.
  void SetWaitingForInput(bool waiting) { waiting_for_input_ = waiting; }

  // Time passes by `cost` because the processor did something (a port access).
  void Spend(Nanos cost) {
    if (pacing_ == Pacing::kWarp) {  // the usual case, and the cheapest
      was_warping_ = true;
      clock_.Advance(cost);
      return;
    }
    SpendPaced(cost);
  }
  // The program has nothing to do until something happens.
  void IdleUntilNextEvent();

  // True when the current mode lets time jump rather than follow the wall.
  bool Warping() const;

 private:
  using WallClock = std::chrono::steady_clock;
  void SpendPaced(Nanos cost);
  void Rebase();
  void WaitForWall(Nanos virtual_target);

  Clock& clock_;
  Pacing pacing_;
  bool was_warping_ = true;
  WallClock::time_point wall_origin_;
  Nanos virtual_origin_ = 0;
  unsigned spend_counter_ = 0;
  bool waiting_for_input_ = false;
};

}  // namespace machine
