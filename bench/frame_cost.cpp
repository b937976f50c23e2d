// Host time to turn the VGA planes into a window frame at scales 1 to 4, the
// way the window does it: compose the picture with the cursor straight into
// one 640 x 480 texture (`host_ms`, the goal's figure: work that does not
// grow with the scale). `frame=changed` writes a plane byte before every
// frame, so each one is composed in full; `frame=unchanged` shows the same
// picture again, which the window recognises and does not compose. The
// text-mode lines show the same for the DOS shell's screen. The renderer then scales the texture; on a
// GPU that is not host time. Without one (SDL's off-screen window with its
// software renderer, as here) it is, and `software_scale_ms` shows that
// share beside it. Each case also gives the earlier way's figure, the
// picture scaled into window memory by a loop (`cpu_scale_ms`), and the
// share of composing alone (`compose_ms`, the planes to colours). Each
// figure is the best of several rounds.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/headless.h"
#include "host/sdl_frontend.h"
#include "machine/machine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 40, kRounds = 7;

// Milliseconds a frame of `frame` takes: the best of several rounds, so
// that other work on a busy machine does not count.
template <typename F>
double MsPerFrame(F frame) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) frame(i);
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);
  }
  return best;
}

// The earlier per-frame scaling: each pixel written scale x scale times.
void ScaleLoop(const uint32_t* src, uint32_t* dst, unsigned scale) {
  const size_t w = 640 * scale;
  for (int y = 0; y < 480; ++y) {
    uint32_t* line = dst + size_t(y) * scale * w;
    for (int x = 0; x < 640; ++x)
      for (unsigned k = 0; k < scale; ++k) line[size_t(x) * scale + k] = src[size_t(y) * 640 + size_t(x)];
    for (unsigned k = 1; k < scale; ++k) std::memcpy(line + k * w, line, w * sizeof(uint32_t));
  }
}

}  // namespace

int main() {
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

  SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
  SDL_setenv("SDL_RENDER_DRIVER", "software", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("case=frame error=\"%s\"\n", SDL_GetError());
    return 1;
  }
  std::vector<uint32_t> picture(640 * 480), scaled;
  uint32_t sink = 0;
  int status = 0;
  for (unsigned scale = 1; scale <= 4; ++scale) {
    SDL_Window* w = SDL_CreateWindow("bench", 0, 0, int(640 * scale), int(480 * scale), 0);
    host::FramePresenter presenter;
    std::string error;
    if (!w || !presenter.Open(w, &error)) {
      std::printf("case=frame_scale%u error=\"%s\"\n", scale, w ? error.c_str() : SDL_GetError());
      status = 1;
      if (w) SDL_DestroyWindow(w);
      continue;
    }
    const double compose_ms = MsPerFrame([&](int) { host::ComposeScreen(m, picture.data()); });
    bool composed_all = true, skipped_all = true;
    const double changed_ms = MsPerFrame([&](int i) {
      const auto at = uint16_t(i * 97);
      m.vga.SetPlane(i & 3, at, uint8_t(m.vga.Plane(i & 3, at) ^ 0xFF));
      composed_all = presenter.Update(m) && composed_all;
    });
    const double unchanged_ms = MsPerFrame([&](int) { skipped_all = !presenter.Update(m) && skipped_all; });
    const double render_ms = MsPerFrame([&](int) { presenter.Render(); });
    scaled.assign(picture.size() * scale * scale, 0);
    const double old_ms = MsPerFrame([&](int i) {
      host::ComposeScreen(m, picture.data());
      ScaleLoop(picture.data(), scaled.data(), scale);
      sink += scaled[size_t(i) % scaled.size()];
    });
    std::printf(
        "case=frame_scale%u frame=changed host_ms=%.3f core_percent_at_60fps=%.2f goal_percent=2 compose_ms=%.3f "
        "software_scale_ms=%.3f cpu_scale_ms=%.3f cpu_scale_core_percent=%.2f\n",
        scale, changed_ms, changed_ms * 60 / 10, compose_ms, render_ms, old_ms, old_ms * 60 / 10);
    std::printf("case=frame_scale%u frame=unchanged host_ms=%.5f core_percent_at_60fps=%.4f goal_percent=2\n", scale,
                unchanged_ms, unchanged_ms * 60 / 10);
    if (!composed_all || !skipped_all) {
      std::printf("case=frame_scale%u error=\"a changed frame was skipped or an unchanged one composed\"\n", scale);
      status = 1;
    }
    presenter.Close();
    SDL_DestroyWindow(w);
  }
  // Text mode (the DOS shell): a frame is composed when a character on
  // screen changed.
  r.ax = 0x0003;
  m.Int(0x10, r);
  for (uint32_t i = 0; i < 80 * 25 * 2; ++i) m.memory.Write8(machine::Vga::kTextBuffer + i, uint8_t(i * 13 + 7));
  if (SDL_Window* w = SDL_CreateWindow("bench", 0, 0, 640 * 2, 480 * 2, 0)) {
    host::FramePresenter presenter;
    std::string error;
    if (presenter.Open(w, &error)) {
      bool composed_all = true, skipped_all = true;
      const double changed_ms = MsPerFrame([&](int i) {
        const uint32_t at = machine::Vga::kTextBuffer + uint32_t(i * 37 % 2000) * 2;
        m.memory.Write8(at, uint8_t(m.memory.Read8(at) ^ 0xFF));
        composed_all = presenter.Update(m) && composed_all;
      });
      const double unchanged_ms = MsPerFrame([&](int) { skipped_all = !presenter.Update(m) && skipped_all; });
      std::printf("case=text_scale2 frame=changed host_ms=%.3f core_percent_at_60fps=%.2f\n", changed_ms,
                  changed_ms * 60 / 10);
      std::printf("case=text_scale2 frame=unchanged host_ms=%.5f core_percent_at_60fps=%.4f\n", unchanged_ms,
                  unchanged_ms * 60 / 10);
      if (!composed_all || !skipped_all) {
        std::printf("case=text_scale2 error=\"a changed frame was skipped or an unchanged one composed\"\n");
        status = 1;
      }
      presenter.Close();
    }
    SDL_DestroyWindow(w);
  }
  SDL_Quit();
  return sink == 0xFFFFFFFFu ? 1 : status;
}
