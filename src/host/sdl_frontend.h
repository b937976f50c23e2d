// The window: the VGA picture scaled up by SDL's renderer (nearest
// neighbour, from one 640 x 480 texture), the mouse cursor drawn over it, the
// keyboard mapped to BIOS codes, the speaker as a square wave, image files
// dropped on the left or right half going into A: or B:, F11 and F12
// ejecting A: and B:, and a title naming what each drive holds.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace host {

class DiskSlots;

#ifdef TREVILON_HAVE_SDL
// What a frame costs the host: the picture is composed straight into one
// 640 x 480 streaming texture and the renderer scales it to the window, so
// the work done here does not grow with the scale. A picture whose planes,
// registers, text cells and cursor have not changed since it was composed is
// not composed again.
class FramePresenter {
 public:
  // Renderer and texture for `window` (SDL_Window*); false with `error` set.
  bool Open(void* window, std::string* error);
  // Frees renderer and texture (before their window goes).
  void Close();
  ~FramePresenter() { Close(); }
  // Brings the texture up to the picture of `m` (cursor included); false
  // when it held that picture already.
  bool Update(const machine::Machine& m);
  // Has the renderer scale the texture to the window and show it.
  void Render();

 private:
  // What the picture in the texture was composed from: the VGA's count of
  // changes, the cursor, and in text mode the text snapshot.
  struct Source {
    uint64_t changes = 0;
    bool cursor = false;
    int x = 0, y = 0;
    friend bool operator==(const Source&, const Source&) = default;
  };
  // Composes into the texture; false when it cannot be locked.
  bool ComposeIntoTexture(const machine::Machine& m);

  void* renderer_ = nullptr;
  void* texture_ = nullptr;
  std::optional<Source> shown_;
  std::vector<uint8_t> snapshot_, shown_snapshot_;
  std::vector<uint32_t> picture_;  // only when the texture cannot be locked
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
