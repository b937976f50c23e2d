// The message window: one fixed box in the middle of the screen that every
// error, question and notice uses. Only one can be open at a time; opening
// it again before closing loses the first saved background.
#pragma once
#include <cstdint>

namespace trevilon {

// The box: x 160..479, y 128..358.
constexpr uint16_t kMessageLeft = 160, kMessageTop = 128;
constexpr uint16_t kMessageCol = kMessageLeft / 8, kMessageCols = 40, kMessageLines = 231;

// Saves the screen under the box and draws the empty box from the frame of
// the main picture (so it looks right only while that frame is on screen).
// The caller hides the mouse cursor around it.
void OpenMessageWindow();
// Puts back exactly what was under the box.
void CloseMessageWindow();

}  // namespace trevilon
