// The window: the VGA picture scaled up, the mouse cursor drawn over it, the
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

// Scales a 640 x 480 picture by `scale` into `dst` (`dst_pitch` bytes a
// line), the way the window shows it.
void ScaleFrame(const uint32_t* src, uint32_t* dst, size_t dst_pitch, unsigned scale);

#ifdef TREVILON_HAVE_SDL
class SdlFrontEnd {
 public:
  // Opens the window; nullptr with `error` set when there is no display.
  static std::unique_ptr<SdlFrontEnd> Open(machine::Machine& m, DiskSlots& disks, unsigned scale,
                                           std::string* error);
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
