// The video BIOS (INT 10h) of the VGA: mode set and query for modes 3 and
// 0x12, the palette and DAC services, the ROM font, the display combination
// and video refresh control. It lives in the video ROM at segment C000, where
// the 8 x 16 character set is placed for programs to read.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/vga.h"
#include "platform/regs.h"

namespace machine {

class Machine;

namespace bda {
constexpr uint32_t kVideoPageSize = 0x44C;     // word, bytes per page
constexpr uint32_t kVideoPageOffset = 0x44E;   // word
constexpr uint32_t kCursorPositions = 0x450;   // 8 words: column, row
constexpr uint32_t kCursorShape = 0x460;       // end line, start line
constexpr uint32_t kActivePage = 0x462;
constexpr uint32_t kCrtcBase = 0x463;          // word
constexpr uint32_t kVideoRows = 0x484;         // rows - 1
constexpr uint32_t kCharHeight = 0x485;        // word
constexpr uint32_t kVideoControl = 0x487;
constexpr uint32_t kVideoSwitches = 0x488;
constexpr uint32_t kVgaFlags = 0x489;
}  // namespace bda

class VideoBios {
 public:
  // ROM layout in the video ROM segment.
  static constexpr uint16_t kEntryOffset = 0x0010;
  static constexpr uint16_t kFontOffset = 0x0100;

  VideoBios(Machine& m, Vga& vga) : m_(m), vga_(vga) {}

  // Puts the ROM header and font in place, points INT 10h (and INT 43h, the
  // graphics character table) into the ROM and sets mode 3, as at power-on.
  // Must follow Bios::Install, which points every vector at an IRET.
  void Install();

  void Int10(platform::Regs& r);
  // Programs the VGA for mode 3 or 0x12 and fills the data area; other modes
  // are ignored. `clear` erases video memory.
  void SetMode(uint8_t mode, bool clear);

  // The graphics picture as it was when a mode set last left mode 0x12 (as
  // the program does when it ends), in RenderRgb's pixels; empty before, and
  // kept only while `keep_last_graphics` is set (a screenshot at the end of
  // the run wants it; rendering it costs every other run a frame).
  const std::vector<uint32_t>& LastGraphicsPicture() const { return last_graphics_; }
  bool keep_last_graphics = false;

 private:
  void PaletteService(platform::Regs& r);
  void WriteAttribute(uint8_t index, uint8_t value);
  uint8_t ReadAttribute(uint8_t index);

  Machine& m_;
  Vga& vga_;
  std::vector<uint32_t> last_graphics_;
};

}  // namespace machine
