#include "gui/drive_bay.h"

#include <vector>

#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/sprite_numbers.h"
#include "platform/host_hints.h"
#include "platform/memory.h"

namespace trevilon {

namespace {

constexpr uint16_t kBarLeft[2] = {24, 416};
constexpr uint16_t kDigitSheetOffset = 49 * kPlanarLine + 448 / 8;  // digit 0; each next digit 2 bytes on
constexpr uint16_t kDigitLine = 118;
constexpr uint16_t kLampTop = 144;
constexpr uint8_t kLampOn = 6, kLampOff = 1;
constexpr uint8_t kBackground = 9;

constexpr uint8_t kLampSize = 3;
constexpr uint8_t kAllPlanes = 0x0F;

// The pixels PutPixel would set one by one, set a byte at a time: the bit
// mask takes every lamp pixel of a byte, and the register state left behind
// is PutPixel's.
void DrawLamp(uint16_t x0, uint8_t colour) {
  SetSequencer(kSeqMapMask, kAllPlanes);
  SetGraphics(kGcSetReset, colour);
  SetGraphics(kGcEnableSetReset, kAllPlanes);
  const uint16_t x1 = uint16_t(x0 + kLampSize);
  for (uint16_t col = uint16_t(x0 / 8); col * 8 < x1; ++col) {
    uint8_t mask = 0;
    for (uint16_t x = x0; x < x1; ++x)
      if (x / 8 == col) mask = uint8_t(mask | (0x80 >> (x % 8)));
    SetGraphics(kGcBitMask, mask);
    for (uint16_t y = kLampTop; y < kLampTop + kLampSize; ++y) {
      const uint16_t off = uint16_t(y * kBytesPerLine + col);
      platform::Poke8(kVideoSegment, off, platform::Peek8(kVideoSegment, off));
    }
  }
  SetGraphics(kGcBitMask, 0xFF);
  SetGraphics(kGcEnableSetReset, 0x00);
}

void DrawDigit(uint8_t digit, uint16_t col) {
  Sprite(sprite::kDigit).SheetOffset = uint16_t(kDigitSheetOffset + 2 * digit);
  DrawSprite(sprite::kDigit, col, kDigitLine);
}

}  // namespace

void ForgetShownCylinder() {
  Progress.ShownCylinder[0] = Progress.ShownCylinder[1] = -1;
  Progress.ShownHead[0] = Progress.ShownHead[1] = -1;
}

void ClearProgress(uint8_t flag) {
  Progress.ProgressCount = 0;
  ForgetShownCylinder();
  HideMouse();
  if (flag == 0)
    FillRect(kBarLeft[0], kProgressTop, uint16_t(kBarLeft[0] + kProgressBarWidth), kProgressBottom, kBackground);
  FillRect(kBarLeft[1], kProgressTop, uint16_t(kBarLeft[1] + kProgressBarWidth), kProgressBottom, kBackground);
  ShowMouse();
}

void DrawProgress(uint8_t side, uint16_t i, uint16_t total, uint8_t colour) {
  if (total == 0) return;
  const uint16_t base = kBarLeft[side ? 1 : 0];
  const uint16_t old = Progress.ProgressCount;
  // The product is 16 bits wide, as the engines' cylinder counts allow.
  Progress.ProgressCount = uint16_t(uint16_t((i + 1) * kProgressBarWidth) / total);
  if (Progress.ProgressCount <= old) return;
  platform::Shows(platform::Shown::kProgress, side, i, total);
  HideMouse();
  FillRect(uint16_t(base + old), kProgressTop, uint16_t(base + Progress.ProgressCount), kProgressBottom, colour);
  ShowMouse();
}

void ShowCylinderHead(uint8_t side, uint8_t cylinder, uint8_t head) {
  const uint16_t c = side ? 53 : 4;
  platform::Shows(platform::Shown::kCylinder, side, cylinder, head);
  HideMouse();
  if (head == 0) {
    // One digit a cylinder in the passes: redrawing both cost as much as
    // the rest of the cylinder's screen work.
    int16_t& shown = Progress.ShownCylinder[side ? 1 : 0];
    if (shown < 0 || shown / 10 != cylinder / 10) DrawDigit(uint8_t(cylinder / 10), c);
    if (shown < 0 || shown % 10 != cylinder % 10) DrawDigit(uint8_t(cylinder % 10), uint16_t(c + 3));
    shown = cylinder;
  }
  int8_t& lit = Progress.ShownHead[side ? 1 : 0];
  if (lit != head) {
    const uint16_t x0 = uint16_t(8 * c + 17);
    DrawLamp(x0, head == 0 ? kLampOn : kLampOff);
    DrawLamp(uint16_t(x0 + 24), head == 0 ? kLampOff : kLampOn);
    lit = int8_t(head);
  }
  ShowMouse();
}

void DrawDrivePicture(uint8_t drive, bool busy, uint8_t side) {
  const uint16_t c = side ? 58 : 9;
  constexpr uint16_t kLine = 110;
  HideMouse();
  // The bay covers the digits and lamps, the drive the right-hand lamp.
  Progress.ShownHead[side ? 1 : 0] = -1;
  if (!busy) {
    DrawSprite(sprite::kEmptyBay, uint16_t(c - 6), kLine);
    Progress.ShownCylinder[side ? 1 : 0] = -1;
  }
  uint8_t idle_sprite = 0;
  switch (drive < 3 ? DriveType[drive] : 0) {
    case formatcode::k720:
    case formatcode::k1440:
    case formatcode::k2880: idle_sprite = sprite::kDriveThreeInch; break;
    case formatcode::k360:
    case formatcode::k1200: idle_sprite = sprite::kDriveFiveInch; break;
    case formatcode::kImageFile: idle_sprite = sprite::kImageFile; break;
    default: break;
  }
  if (idle_sprite) DrawSprite(uint8_t(idle_sprite + (busy ? 1 : 0)), c, kLine);
  ShowMouse();
}

}  // namespace trevilon
