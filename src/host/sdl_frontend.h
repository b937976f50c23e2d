// The window: the VGA picture scaled up by SDL's renderer (nearest
// neighbour, from one 640 x 480 texture), the mouse cursor drawn over it, the
// keyboard mapped to BIOS codes, the speaker as a square wave, image files
// dropped on the left or right half going into A: or B:, F11 and F12
// ejecting A: and B:, and a title naming what each drive holds.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

class DiskSlots;

#ifdef TREVILON_HAVE_SDL
// What a frame costs the host: the composed 640 x 480 picture goes into one
// streaming texture and the renderer scales it to the window, so the work
// done here does not grow with the scale.
class FramePresenter {
 public:
  // Renderer and texture for `window` (SDL_Window*); false with `error` set.
  bool Open(void* window, std::string* error);
  // Frees renderer and texture (before their window goes).
  void Close();
  ~FramePresenter() { Close(); }
  // Shows a 640 x 480 picture (0xFFRRGGBB): Upload, then Render.
  void Show(const uint32_t* picture) {
    Upload(picture);
    Render();
  }
  // Puts the picture into the texture.
  void Upload(const uint32_t* picture);
  // Has the renderer scale the texture to the window and show it.
  void Render();

 private:
  void* renderer_ = nullptr;
  void* texture_ = nullptr;
};

class SdlFrontEnd {
 public:
  // Opens the window; nullptr with `error` set when there is no display.
  static std::unique_ptr<SdlFrontEnd> Open(machine::Machine& m, DiskSlots& disks, unsigned scale, std::string* error);
  ~SdlFrontEnd();
  SdlFrontEnd(const SdlFrontEnd&) = delete;
  SdlFrontEnd& operator=(const SdlFrontEnd&) = delete;

  // Called on every idle pass: takes window events and shows a new frame,
  // each at a bounded wall-clock rate. Throws RunEnded when the window is
  // closed.
  void Pump();
  // Shows the current picture now.
  void Present();

 private:
  struct Impl;
  explicit SdlFrontEnd(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
#endif

}  // namespace host
