// The polled dialog loop: each `DialogPoll` handles at most one mouse click
// and one key on the ring that holds the focused item, updates the controls
// and returns. The caller loops around it and reads the results below.
#pragma once
#include <cstdint>

#include "gui/controls.h"

namespace trevilon {

struct DialogState {
  DialogItem* FocusItem = nullptr;
  // The item acted on in this poll (pressed, activated, toggled, moved).
  DialogItem* ChangedItem = nullptr;
  // The two ends of a focus change made in this poll.
  DialogItem* NewFocus = nullptr;
  DialogItem* OldFocus = nullptr;
  bool InsertMode = true;
  // Esc keys in a row; survives polls and screens.
  uint8_t EscCount = 0;
  bool QuitRequested = false;
  bool operator==(const DialogState&) const = default;
};
inline DialogState Dialog;
inline DialogItem*& FocusItem = Dialog.FocusItem;
inline DialogItem*& ChangedItem = Dialog.ChangedItem;
inline DialogItem*& NewFocus = Dialog.NewFocus;
inline DialogItem*& OldFocus = Dialog.OldFocus;
inline bool& InsertMode = Dialog.InsertMode;
inline uint8_t& EscCount = Dialog.EscCount;
inline bool& QuitRequested = Dialog.QuitRequested;

// The double-click window on a list row.
constexpr uint16_t kDoubleClickMs = 300;
// Before a held scroll arrow starts repeating.
constexpr uint16_t kArrowRepeatDelayMs = 100;

void DialogPoll();

}  // namespace trevilon
