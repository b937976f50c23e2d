#include "gui/message_window.h"

#include "gui/graphics.h"
#include "gui/input.h"
#include "state/memory_state.h"

namespace trevilon {

namespace {

constexpr uint16_t At(uint16_t line, uint16_t col) { return uint16_t(line * kBytesPerLine + col); }

}  // namespace

void OpenMessageWindow() {
  SaveRect(WorkSegment, kMessageCol, kMessageTop, kMessageCols, kMessageLines);
  // The box's frame is cut from the main picture's own frame.
  MoveScreenRect(At(3, 1), At(128, 20), 39, 5);      // top edge
  MoveScreenRect(At(3, 78), At(128, 59), 1, 18);     // top-right corner
  MoveScreenRect(At(260, 1), At(146, 20), 1, 212);   // left edge
  MoveScreenRect(At(260, 78), At(146, 59), 1, 212);  // right edge
  MoveScreenRect(At(2, 2), At(353, 21), 38, 5);      // bottom edge
  MoveScreenRect(At(260, 1), At(133, 20), 1, 13);    // top-left
  ResetWriteMode();
  FillRect(164, 133, 476, 354, 9);
  DrawSprite(sprite::kMessageHeaderLeft, 25, 140);
  DrawSprite(sprite::kMessageHeaderRight, 41, 140);
}

void CloseMessageWindow() {
  HideMouse();
  RestoreRect(WorkSegment, kMessageCol, kMessageTop, kMessageCols, kMessageLines);
  ShowMouse();
}

}  // namespace trevilon
