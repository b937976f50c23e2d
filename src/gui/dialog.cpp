#include "gui/dialog.h"

#include <cmath>

#include "gui/graphics.h"
#include "gui/input.h"

namespace trevilon {

namespace {

struct MouseHidden {
  MouseHidden() { HideMouse(); }
  ~MouseHidden() { ShowMouse(); }
  MouseHidden(const MouseHidden&) = delete;
  MouseHidden& operator=(const MouseHidden&) = delete;
};

bool LeftDown() { return (MouseButtons & 1) != 0; }

ListEntry Advance(ListEntry e, unsigned n) {
  while (n-- > 0 && e) e = e.Next();
  return e;
}

// The rows' bytes: from one byte right of X, up to the scroll bar.
uint16_t RowsColumn(const ListRec& l) { return uint16_t(l.X / 8 + 1); }
uint16_t RowsBytes(const ListRec& l) { return uint16_t(l.W / 8 - 4); }

// Moves the visible rows one row down (the top row is then free).
void ShiftRowsDown(const ListRec& l) {
  MouseHidden hidden;
  const uint16_t col = RowsColumn(l);
  MoveScreenRect(uint16_t(l.Y * kBytesPerLine + col), uint16_t((l.Y + 16) * kBytesPerLine + col), RowsBytes(l),
                 uint16_t(l.H - 17));
}

// Moves the visible rows one row up (the bottom row is then free).
void ShiftRowsUp(const ListRec& l) {
  MouseHidden hidden;
  const uint16_t col = RowsColumn(l);
  MoveScreenRect(uint16_t((l.Y + 16) * kBytesPerLine + col), uint16_t(l.Y * kBytesPerLine + col), RowsBytes(l),
                 uint16_t(l.H - 17));
}

void DrawRowText(const ListRec& l, uint16_t y, ListEntry e) {
  MouseHidden hidden;
  DrawText(uint16_t(l.X + 8), y, 0, 9, e.Text());
}

// One row towards the start; the selection keeps its screen row.
bool ScrollBack(ListRec& l, bool wait_retrace) {
  if (!l.Top.Prev()) return false;
  if (wait_retrace) WaitRetrace();
  l.Selected = l.Selected.Prev();
  l.Top = l.Top.Prev();
  --l.SelIndex;
  ShiftRowsDown(l);
  DrawRowText(l, l.Y, l.Top);
  MoveScrollThumb(l, l.ThumbTop - l.Step);
  return true;
}

// One row towards the end, while entries lie below the window.
bool ScrollOn(ListRec& l, bool wait_retrace) {
  if (l.SelIndex - l.SelRow + l.Rows() >= l.Count) return false;
  ListEntry shown = Advance(l.Top, l.Rows());
  if (wait_retrace) WaitRetrace();
  ShiftRowsUp(l);
  DrawRowText(l, uint16_t(l.Y + l.H - 16), shown);
  MoveScrollThumb(l, l.ThumbTop + l.Step);
  l.Selected = l.Selected.Next();
  l.Top = l.Top.Next();
  ++l.SelIndex;
  return true;
}

// A scroll arrow held down: one row at once, more after a pause while it
// stays pressed.
void HoldArrow(ListRec& l, uint16_t arrow_y, uint8_t up_sprite, bool back) {
  const uint16_t col = uint16_t(l.BarX / 8);
  {
    MouseHidden hidden;
    DrawSprite(uint8_t(up_sprite + 1), col, arrow_y);  // the pressed arrow
  }
  DrawListSelection(l, false);
  Delay(kArrowRepeatDelayMs);
  while (LeftDown() && MouseIn(l.BarX, arrow_y, uint16_t(l.BarX + 16), uint16_t(arrow_y + 14))) {
    if (back)
      ScrollBack(l, true);
    else
      ScrollOn(l, true);
    ReadMouse();
  }
  {
    MouseHidden hidden;
    DrawSprite(up_sprite, col, arrow_y);
  }
  DrawListSelection(l, true);
}

void DragThumb(ListRec& l) {
  const ListEntry old_top = l.Top;
  const int grab = int(MouseY) - int(l.ThumbTop);
  while (LeftDown()) {
    ReadMouse();
    int pos = int(MouseY) - grab - int(l.TrackTop) + 1;
    if (pos < 0) pos = 0;
    // Whole entry steps only.
    MoveScrollThumb(l, l.TrackTop + std::trunc(pos / l.Step) * l.Step);
    const unsigned n = unsigned(std::lround((l.ThumbTop - l.TrackTop) / l.Step));
    l.Top = Advance(l.First, n);
    l.SelIndex = uint16_t(n + l.SelRow);
    l.Selected = Advance(l.Top, l.SelRow);
  }
  if (l.Top != old_top) {
    DrawListRows(l);
    DrawListSelection(l, true);
  }
}

void ClickList(DialogItem& item) {
  ListRec& l = *item.List;
  if (MouseIn(l.X, l.Y, uint16_t(l.X + l.W), uint16_t(l.Y + l.H)) && FocusItem != &item) SetFocus(FocusItem, &item);
  const uint16_t thumb_top = uint16_t(int(l.ThumbTop));
  if (MouseIn(l.X, l.Y, l.BarX, uint16_t(l.Y + l.H - 3))) {
    const uint16_t row = uint16_t((MouseY - l.Y) / 16);
    if (row != l.SelRow) {
      DrawListSelection(l, false);
      if (row < l.SelRow) {
        for (; l.SelRow > row; --l.SelRow, --l.SelIndex) l.Selected = l.Selected.Prev();
      } else if (l.SelIndex - l.SelRow + row < l.Count) {
        for (; l.SelRow < row; ++l.SelRow, ++l.SelIndex) l.Selected = l.Selected.Next();
      }
      DrawListSelection(l, true);
    } else if (TimerExpired == 0) {
      ChangedItem = &item;
      TimerExpired = kTimerDone;
    }
    if (TimerExpired != 0) StartTimeout(kDoubleClickMs);
  } else if (MouseIn(l.BarX, l.UpY, uint16_t(l.BarX + 16), uint16_t(l.UpY + 14))) {
    HoldArrow(l, l.UpY, sprite::kScrollUp, true);
  } else if (MouseIn(l.BarX, l.DownY, uint16_t(l.BarX + 16), uint16_t(l.DownY + 14))) {
    HoldArrow(l, l.DownY, sprite::kScrollDown, false);
  } else if (MouseIn(l.BarX, uint16_t(l.ThumbBottom + 1), uint16_t(l.BarX + 16), l.DownY)) {
    ListPage(l, 1);
  } else if (MouseIn(l.BarX, l.TrackTop, uint16_t(l.BarX + 16), thumb_top)) {
    ListPage(l, 0);
  } else if (MouseIn(l.BarX, thumb_top, uint16_t(l.BarX + 16), l.ThumbBottom) && l.ThumbHeight < l.TrackLen) {
    DragThumb(l);
  }
}

void ClickItem(DialogItem& item) {
  switch (item.Kind) {
    case RadioGroup: {
      RadioRec* first = item.Radio;
      RadioRec* r = first;
      do {
        if (MouseIn(uint16_t(item.X + r->X), uint16_t(item.Y + r->Y), uint16_t(item.X + r->X + r->W),
                    uint16_t(item.Y + r->Y + 15))) {
          SelectRadio(item, item.Radio, r);
          SetFocus(FocusItem, &item);
        }
        r = r->Next;
      } while (r != first);
      break;
    }
    case CheckGroup: {
      CheckRec* first = item.Check;
      CheckRec* c = first;
      do {
        if (MouseIn(uint16_t(item.X + c->X), uint16_t(item.Y + c->Y), uint16_t(item.X + c->X + c->W),
                    uint16_t(item.Y + c->Y + 15))) {
          if (c->Enabled) c->Checked = !c->Checked;
          MoveCheckMarker(item, item.Check, c);
          SetFocus(FocusItem, &item);
        }
        c = c->Next;
      } while (c != first);
      break;
    }
    case ButtonRow: {
      ButtonRec* first = item.Button;
      ButtonRec* b = first;
      do {
        if (MouseIn(b->X, b->Y, uint16_t(b->X + b->W), uint16_t(b->Y + b->H))) {
          SelectButton(item, item.Button, b);
          SetFocus(FocusItem, &item);
          ChangedItem = &item;
        }
        b = b->Next;
      } while (b != first);
      break;
    }
    case EditField: {
      EditRec& e = *item.Edit;
      if (MouseIn(e.X, e.Y, uint16_t(e.X + e.W), uint16_t(e.Y + 16))) {
        const unsigned column = (MouseX - e.X) / 8u;
        const unsigned length = unsigned(e.Text.size());
        if (column > length) {
          e.Column = uint8_t(length);
          if (e.MaxLen > length) e.Cursor = uint8_t(length + 1);
        } else {
          e.Cursor = uint8_t(e.Cursor + int(column) - int(e.Column));
          e.Column = uint8_t(column);
        }
        SetFocus(FocusItem, &item);
      }
      break;
    }
    case ListBox: ClickList(item); break;
    default: break;
  }
}

void MousePhase() {
  DialogItem* start = FocusItem;
  ReadMouse();
  if (!LeftDown()) return;
  EscCount = 0;
  // Every item is visited once, also after a hit.
  DialogItem* item = start;
  do {
    ClickItem(*item);
    item = item->Next;
  } while (item != start);
}

void ArrowKey(DialogItem& item, bool forward) {
  switch (item.Kind) {
    case RadioGroup: {
      RadioRec* r = forward ? item.Radio->Next : item.Radio->Prev;
      while (!r->Enabled && r != item.Radio) r = forward ? r->Next : r->Prev;
      SelectRadio(item, item.Radio, r);
      break;
    }
    case CheckGroup: MoveCheckMarker(item, item.Check, forward ? item.Check->Next : item.Check->Prev); break;
    case ButtonRow: SelectButton(item, item.Button, forward ? item.Button->Next : item.Button->Prev); break;
    default: break;
  }
}

void EditKey(EditRec& e, uint16_t key) {
  const unsigned wc = e.W / 8;
  const unsigned length = unsigned(e.Text.size());
  switch (key) {
    case keys::kRight:
      if (e.Cursor <= e.MaxLen && e.Cursor <= length) ++e.Cursor;
      if (e.Column < wc && e.Column < length) ++e.Column;
      break;
    case keys::kLeft:
      if (e.Cursor > 1) --e.Cursor;
      if (e.Column > 0) --e.Column;
      break;
    case keys::kUp:
    case keys::kDown: break;
    case keys::kDel:
      if (e.Cursor <= e.MaxLen && e.Cursor <= length) e.Text.erase(size_t(e.Cursor - 1), 1);
      break;
    case keys::kBackspace:
      if (e.Cursor > 1) {
        --e.Cursor;
        if (e.Cursor <= length) e.Text.erase(size_t(e.Cursor - 1), 1);
        if (e.Column > 0) --e.Column;
      }
      break;
    case keys::kEnd:
      e.Cursor = uint8_t(length + 1);
      e.Column = uint8_t(e.Cursor > wc ? wc : e.Cursor - 1u);
      break;
    case keys::kHome:
      e.Cursor = 1;
      e.Column = 0;
      break;
    default: return;
  }
  DrawEdit(e, true);
}

void ListKey(ListRec& l, bool forward) {
  if (!forward) {
    if (l.SelRow > 0) {
      DrawListSelection(l, false);
      --l.SelRow;
      --l.SelIndex;
      l.Selected = l.Selected.Prev();
      DrawListSelection(l, true);
    } else if (l.SelIndex > 0) {
      DrawListSelection(l, false);
      ScrollBack(l, false);
      DrawListSelection(l, true);
    }
    return;
  }
  if (l.SelRow + 1 < l.Rows() && l.SelIndex + 1 < l.Count) {
    DrawListSelection(l, false);
    ++l.SelRow;
    ++l.SelIndex;
    l.Selected = l.Selected.Next();
    DrawListSelection(l, true);
  } else if (l.SelIndex + 1 < l.Count) {
    DrawListSelection(l, false);
    ShiftRowsUp(l);
    l.Selected = l.Selected.Next();
    l.Top = l.Top.Next();
    ++l.SelIndex;
    DrawListSelection(l, true);
    MoveScrollThumb(l, l.ThumbTop + l.Step);
  }
}

void KeyboardPhase() {
  ReadKey();
  const uint16_t key = LastKey;
  if (key == 0) return;
  if (key != keys::kEsc) EscCount = 0;
  DialogItem& item = *FocusItem;
  switch (key) {
    case keys::kUp:
    case keys::kDown:
    case keys::kLeft:
    case keys::kRight: {
      const bool forward = key == keys::kDown || key == keys::kRight;
      if (item.Kind == EditField)
        EditKey(*item.Edit, key);
      else if (item.Kind == ListBox)
        ListKey(*item.List, forward);
      else
        ArrowKey(item, forward);
      break;
    }
    case keys::kPgUp:
    case keys::kPgDn:
      if (item.Kind == ListBox) ListPage(*item.List, key == keys::kPgDn ? 1 : 0);
      break;
    case keys::kTab: {
      DialogItem* target = item.Next;
      if (target->Flags & NoTabStop) target = target->Next;
      SetFocus(&item, target);
      break;
    }
    case keys::kShiftTab: {
      DialogItem* p = &item;
      if (p->Flags & NoTabStop) p = p->Prev;
      p = p->Prev;
      if (p->Flags & NoTabStop) p = p->Prev;
      SetFocus(&item, p);
      break;
    }
    case keys::kSpace:
    case keys::kEnter:
      switch (item.Kind) {
        case CheckGroup: {
          CheckRec* marked = item.Check;
          if (marked->Enabled) marked->Checked = !marked->Checked;
          MoveCheckMarker(item, marked, marked);
          break;
        }
        case EditField:
          if (key == keys::kSpace && (item.Flags & SpaceTypes))
            EditTypeChar(*item.Edit, ' ');
          else
            ChangedItem = &item;
          break;
        case ButtonRow:
        case ListBox: ChangedItem = &item; break;
        default: break;
      }
      break;
    case keys::kIns: InsertMode = !InsertMode; break;
    case keys::kDel:
    case keys::kBackspace:
    case keys::kHome:
    case keys::kEnd:
      if (item.Kind == EditField) EditKey(*item.Edit, key);
      break;
    case keys::kEsc:
      if (EscCount < 255) ++EscCount;
      if (EscCount >= 2) QuitRequested = true;
      break;
    default:
      if (key >= 33 && key <= 255 && item.Kind == EditField) EditTypeChar(*item.Edit, uint8_t(key));
      break;
  }
}

}  // namespace

void DialogPoll() {
  // One press is one event: what the last poll saw must end first.
  if (LastKey != 0 || LeftDown()) WaitRelease();
  ChangedItem = nullptr;
  NewFocus = nullptr;
  OldFocus = nullptr;
  if (MousePresent) MousePhase();
  KeyboardPhase();
  if (ChangedItem != nullptr && ChangedItem->Kind == ButtonRow) {
    // Shown pressed for as long as the key or button is held. This leaves
    // LastKey at 0.
    DrawButton(*ChangedItem->Button, kButtonPressed);
    WaitRelease();
    DrawButton(*ChangedItem->Button, kButtonUp);
    DrawButton(*ChangedItem->Button, kButtonFocused);
  }
}

}  // namespace trevilon
