#include "gui/progress.h"

#include "format/format_state.h"
#include "frame/frame_state.h"
#include "gui/graphics.h"
#include "gui/input.h"

namespace trevilon {

namespace {

constexpr uint16_t kBarLeft[2] = {24, 416};
constexpr uint16_t kDigitSheetOffset = 49 * kPlanarLine + 448 / 8;  // digit 0; each next digit 2 bytes on
constexpr uint16_t kDigitLine = 118;
constexpr uint16_t kLampTop = 144;
constexpr uint8_t kLampOn = 6, kLampOff = 1;
constexpr uint8_t kBackground = 9;

void DrawLamp(uint16_t x0, uint8_t colour) {
  for (uint16_t y = kLampTop; y < kLampTop + 3; ++y)
    for (uint16_t x = x0; x < x0 + 3; ++x) PutPixel(x, y, colour);
}

void DrawDigit(uint8_t digit, uint16_t col) {
  Sprite(sprite::kDigit).SheetOffset = uint16_t(kDigitSheetOffset + 2 * digit);
  DrawSprite(sprite::kDigit, col, kDigitLine);
}

}  // namespace

void ClearProgress(uint8_t flag) {
  ProgressCount = 0;
  HideMouse();
  if (flag == 0)
    FillRect(kBarLeft[0], kProgressTop, uint16_t(kBarLeft[0] + kProgressBarWidth), kProgressBottom, kBackground);
  FillRect(kBarLeft[1], kProgressTop, uint16_t(kBarLeft[1] + kProgressBarWidth), kProgressBottom, kBackground);
  ShowMouse();
}

void DrawProgress(uint8_t side, uint16_t i, uint16_t total, uint8_t colour) {
  if (total == 0) return;
  const uint16_t base = kBarLeft[side ? 1 : 0];
  const uint16_t old = ProgressCount;
  // The product is 16 bits wide, as the engines' cylinder counts allow.
  ProgressCount = uint16_t(uint16_t((i + 1) * kProgressBarWidth) / total);
  if (ProgressCount <= old) return;
  HideMouse();
  FillRect(uint16_t(base + old), kProgressTop, uint16_t(base + ProgressCount), kProgressBottom, colour);
  ShowMouse();
}

void ShowCylinderHead(uint8_t side, uint8_t cylinder, uint8_t head) {
  const uint16_t c = side ? 53 : 4;
  HideMouse();
  if (head == 0) {
    DrawDigit(uint8_t(cylinder / 10), c);
    DrawDigit(uint8_t(cylinder % 10), uint16_t(c + 3));
  }
  const uint16_t x0 = uint16_t(8 * c + 17);
  DrawLamp(x0, head == 0 ? kLampOn : kLampOff);
  DrawLamp(uint16_t(x0 + 24), head == 0 ? kLampOff : kLampOn);
  ShowMouse();
}

void DrawDrivePicture(uint8_t drive, bool busy, uint8_t side) {
  const uint16_t c = side ? 58 : 9;
  constexpr uint16_t kLine = 110;
  HideMouse();
  if (!busy) DrawSprite(sprite::kEmptyBay, uint16_t(c - 6), kLine);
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
