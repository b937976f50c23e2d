// Host time to turn the VGA planes into a window frame at scale 2 (render,
// cursor, scale into 1280 x 960 as the window does), as a share of one core
// at 60 frames a second, beside a plain copy of as many pixels.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/headless.h"
#include "host/sdl_frontend.h"
#include "machine/machine.h"

int main() {
  using Clock = std::chrono::steady_clock;
  machine::Machine m{machine::MachineConfig{}};
  platform::Regs r;
  r.ax = 0x0012;
  m.Int(0x10, r);
  for (uint32_t off = 0; off < machine::Vga::kPlaneSize; ++off)
    for (int p = 0; p < 4; ++p) m.vga.SetPlane(p, uint16_t(off), uint8_t(off * 7 + unsigned(p) * 31));
  r.ax = 0;
  m.Int(0x33, r);
  r.ax = 1;
  m.Int(0x33, r);

  constexpr unsigned kScale = 2;
  constexpr size_t kPixels = 640 * 480;
  std::vector<uint32_t> picture(kPixels), window(kPixels * kScale * kScale), copy(window.size());
  constexpr int kFrames = 300;
  uint32_t sink = 0;

  auto t0 = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    host::ComposeScreen(m, picture.data());
    host::ScaleFrame(picture.data(), window.data(), 640 * kScale * sizeof(uint32_t), kScale);
    sink += window[size_t(i) % window.size()];
  }
  double frame_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames;

  auto t1 = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    window[size_t(i)] ^= 1;
    std::memcpy(copy.data(), window.data(), window.size() * sizeof(uint32_t));
    sink += copy[size_t(i) % copy.size()];
  }
  double copy_ms = std::chrono::duration<double, std::milli>(Clock::now() - t1).count() / kFrames;

  std::printf("case=frame_scale2 ms_per_frame=%.3f core_percent_at_60fps=%.2f goal_percent=5 plain_copy_ms=%.3f\n",
              frame_ms, frame_ms * 60 / 10, copy_ms);
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
