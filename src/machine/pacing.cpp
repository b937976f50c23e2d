#include "machine/pacing.h"

#include <thread>

namespace machine {

std::optional<Pacing> ParsePacing(std::string_view name) {
  if (name == "warp") return Pacing::kWarp;
  if (name == "real") return Pacing::kReal;
  if (name == "turbo") return Pacing::kTurbo;
  return std::nullopt;
}

void Pacer::SetMode(Pacing p) {
  pacing_ = p;
  was_warping_ = true;  // rebase on the next real-time step
}

bool Pacer::Warping() const {
  switch (pacing_) {
    case Pacing::kWarp: return true;
    case Pacing::kReal: return false;
    case Pacing::kTurbo: return hardware_busy && hardware_busy();
    case Pacing::kUnattended: return !waiting_for_input_;
  }
  return true;
}

void Pacer::Rebase() {
  wall_origin_ = WallClock::now();
  virtual_origin_ = clock_.Now();
}

void Pacer::WaitForWall(Nanos virtual_target) {
  if (was_warping_) {
    Rebase();
    was_warping_ = false;
  }
  auto wall_target = wall_origin_ + std::chrono::nanoseconds(virtual_target - virtual_origin_);
  auto now = WallClock::now();
  if (wall_target > now) {
    std::this_thread::sleep_until(wall_target);
  } else if (now - wall_target > std::chrono::milliseconds(250)) {
    // The host stalled (suspend, debugger): do not replay the lost time in a burst.
    Rebase();
  }
}

void Pacer::SpendPaced(Nanos cost) {
  Nanos target = clock_.Now() + cost;
  // Checking the wall clock on every port access costs more than the access;
  // in real time it is enough to catch up every few hundred.
  if (!Warping() && ++spend_counter_ % 256 == 0) WaitForWall(target);
  else if (Warping()) was_warping_ = true;
  clock_.AdvanceTo(target);
}

void Pacer::IdleUntilNextEvent() {
  Nanos next = clock_.NextEventTime();
  if (next == UINT64_MAX) next = clock_.Now() + kMillisecond;
  if (Warping()) {
    was_warping_ = true;
  } else {
    // Wake at least every 10 ms so the host can take input and redraw.
    if (next > clock_.Now() + 10 * kMillisecond) next = clock_.Now() + 10 * kMillisecond;
    WaitForWall(next);
  }
  clock_.AdvanceTo(next);
}

}  // namespace machine
