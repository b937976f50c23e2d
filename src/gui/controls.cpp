/*
 * Draws the controls of a screen and changes their records in step with the picture. Records are
 * linked into rings first; after that, SetFocus takes the highlight off one item and puts it on
 * another, and the select, move and typing routines update the item they are given. The list box
 * walks entries in conventional memory through far pointers and keeps its first visible entry,
 * selected row, selected index and scroll thumb consistent with each other. Drawing relies on what
 * is already on the screen, so a control needs its full picture before its focused form or a thumb
 * move can build on it.
 */
#include "gui/controls.h"

#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "platform/dos.h"
#include "platform/memory.h"

namespace trevilon {

namespace {

constexpr uint8_t kLeftMarker = 0xAE;   // text hidden on the left
constexpr uint8_t kRightMarker = 0xAF;  // text hidden on the right; also the check marker

// Every drawing routine keeps the cursor off the screen while it draws; the
// driver counts nested pairs.
struct MouseHidden {
  MouseHidden() { HideMouse(); }
  ~MouseHidden() { ShowMouse(); }
  // A copy would call ShowMouse a second time for one HideMouse and upset the driver's count.
  MouseHidden(const MouseHidden&) = delete;
  MouseHidden& operator=(const MouseHidden&) = delete;
};

std::string OneChar(uint8_t c) { return std::string(1, char(c)); }

// Closes the records into a ring by index modulo n: with three records, the first has the third as
// Prev. A single record points at itself, and n = 0 touches nothing. The pointers refer to this
// array, so copied records still lead back to it.
template <typename Rec>
void LinkRing(Rec* recs, uint8_t n) {
  for (uint8_t k = 0; k < n; ++k) {
    recs[k].Next = &recs[(k + 1) % n];
    recs[k].Prev = &recs[(k + n - 1) % n];
  }
}

// Stops at the end of the list, so the result is null when fewer than n entries follow.
ListEntry Advance(ListEntry e, unsigned n) {
  while (n-- > 0 && e) e = e.Next();
  return e;
}

// The marker sits one character cell left of the check box; drawing a blank there removes it.
void DrawCheckMarker(const DialogItem& group, const CheckRec& c, bool shown) {
  DrawText(uint16_t(group.X + c.X - 8), uint16_t(group.Y + c.Y), 0, 13, OneChar(shown ? kRightMarker : ' '));
}

}  // namespace

// --- list entries ---

std::string ListEntry::Text() const {
  // The length byte in memory may claim up to 255 characters; no more than 48 are passed on.
  std::string s = platform::ReadLengthText(at_.seg, at_.off);
  if (s.size() > kMaxText) s.resize(kMaxText);
  return s;
}

void ListEntry::SetText(const std::string& text) {
  // The cut protects the block layout: a length byte and 48 characters fill offsets 0 to 48, and
  // the attribute follows at 49.
  platform::WriteLengthText(at_.seg, at_.off, text.size() > kMaxText ? text.substr(0, kMaxText) : text);
}

uint8_t ListEntry::Attr() const { return platform::Peek8(Field(kAttrOffset)); }
void ListEntry::SetAttr(uint8_t attr) const { platform::Poke8(Field(kAttrOffset), attr); }

uint32_t ListEntry::DateTime() const {
  platform::FarPtr f = Field(kDateTimeOffset);
  return platform::Peek32(f.seg, f.off);
}

void ListEntry::SetDateTime(uint32_t packed) const {
  platform::FarPtr f = Field(kDateTimeOffset);
  platform::Poke32(f.seg, f.off, packed);
}

namespace {
// A far pointer is stored as in x86 memory, offset word first and segment word two bytes later.
platform::FarPtr ReadFar(platform::FarPtr f) {
  return platform::FarPtr{platform::Peek16(f.seg, f.off), platform::Peek16(f.seg, uint16_t(f.off + 2))};
}
void WriteFar(platform::FarPtr f, platform::FarPtr v) {
  platform::Poke16(f.seg, f.off, v.off);
  platform::Poke16(f.seg, uint16_t(f.off + 2), v.seg);
}
}  // namespace

ListEntry ListEntry::Prev() const { return ListEntry(ReadFar(Field(kPrevOffset))); }
ListEntry ListEntry::Next() const { return ListEntry(ReadFar(Field(kNextOffset))); }
void ListEntry::SetPrev(ListEntry e) const { WriteFar(Field(kPrevOffset), e.Address()); }
void ListEntry::SetNext(ListEntry e) const { WriteFar(Field(kNextOffset), e.Address()); }

// --- linking ---

void LinkItems(DialogItem* items, uint8_t n) { LinkRing(items, n); }
void LinkButtons(ButtonRec* buttons, uint8_t n) { LinkRing(buttons, n); }

// Linking enables every item, so a screen that wants one greyed has to clear Enabled afterwards.
void LinkRadios(RadioRec* radios, uint8_t n) {
  LinkRing(radios, n);
  for (uint8_t k = 0; k < n; ++k) radios[k].Enabled = true;
}

void LinkChecks(CheckRec* checks, uint8_t n) {
  LinkRing(checks, n);
  for (uint8_t k = 0; k < n; ++k) checks[k].Enabled = true;
}

// Puts the cursor behind the text with the end in view. In a box of 10 cells, 3 characters give
// Cursor 4 and Column 3; 12 characters give Cursor 13 and Column 10, so the text shows from its
// third character.
void InitEdit(EditRec& e) {
  const unsigned wc = e.W / 8;
  e.Cursor = uint8_t(e.Text.size() + 1);
  e.Column = uint8_t(e.Cursor > wc ? wc : e.Cursor - 1u);
}

std::string CaptionText(platform::FarPtr caption) {
  if (caption.IsNull()) return {};
  return platform::ReadLengthText(caption.seg, caption.off);
}

// Computed in signed numbers so that a long text hangs over evenly. At x 100 and width 80, 6
// characters start at 116 and 12 characters at 92.
uint16_t CenterX(uint16_t x, uint16_t length, uint16_t width) {
  return uint16_t(x + (int(width) - 8 * int(length)) / 2);
}

// Both corners belong to the area.
bool MouseIn(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  return x1 <= MouseX && MouseX <= x2 && y1 <= MouseY && MouseY <= y2;
}

// --- buttons ---

void DrawButton(const ButtonRec& b, uint8_t state) {
  static constexpr uint8_t kBase[3] = {sprite::kSmallButton, sprite::kWideButton, sprite::kBigButton};
  MouseHidden hidden;
  if (state == kButtonFocused) {
    // The frame of the up picture already on the screen stays.
    FillRect(uint16_t(b.X + 3), uint16_t(b.Y + 3), uint16_t(b.X + b.W - 3), uint16_t(b.Y + b.H - 3), 4);
  } else {
    // Each style's pressed sprite directly follows its up sprite, so the state is added to the
    // base number. Sprites are placed by columns of 8 pixels.
    DrawSprite(uint8_t(kBase[b.Style % 3] + state), uint16_t(b.X / 8), b.Y);
  }
  std::string caption = CaptionText(b.Caption);
  DrawText(CenterX(b.X, uint16_t(caption.size()), b.W), uint16_t(b.Y + (b.H - 14) / 2), 0, 255, caption);
}

// The old button is drawn first, so the highlight survives when both are the same button.
void SelectButton(DialogItem& item, ButtonRec* old_button, ButtonRec* new_button) {
  DrawButton(*old_button, kButtonUp);
  DrawButton(*new_button, kButtonFocused);
  item.Button = new_button;
}

// --- radio and check groups ---

void DrawRadio(const DialogItem& group, const RadioRec& r, bool selected) {
  MouseHidden hidden;
  const uint16_t x = uint16_t(group.X + r.X), y = uint16_t(group.Y + r.Y);
  DrawSprite(selected ? sprite::kRadioSelected : sprite::kRadio, uint16_t(x / 8), y);
  DrawText(uint16_t(x + 24), y, r.Enabled ? 0 : 4, 13, CaptionText(r.Caption));
}

void SelectRadio(DialogItem& group, RadioRec* old_radio, RadioRec* new_radio) {
  // Choosing the selected item again, or a disabled one, changes no selection; the group is still
  // reported through ChangedItem.
  if (new_radio != old_radio && new_radio->Enabled) {
    DrawRadio(group, *old_radio, false);
    DrawRadio(group, *new_radio, true);
    group.Radio = new_radio;
  }
  ChangedItem = &group;
}

void DrawCheck(const DialogItem& group, const CheckRec& c) {
  MouseHidden hidden;
  const uint16_t x = uint16_t(group.X + c.X), y = uint16_t(group.Y + c.Y);
  DrawSprite(c.Checked ? sprite::kCheckChecked : sprite::kCheck, uint16_t(x / 8), y);
  DrawText(uint16_t(x + 24), y, c.Enabled ? 0 : 4, 13, CaptionText(c.Caption));
}

// Moves only the marker and leaves Checked to the caller; redrawing the new item shows a value
// changed beforehand. The marker may rest on a disabled item.
void MoveCheckMarker(DialogItem& group, CheckRec* old_check, CheckRec* new_check) {
  {
    MouseHidden hidden;
    DrawCheckMarker(group, *old_check, false);
    DrawCheckMarker(group, *new_check, true);
  }
  group.Check = new_check;
  if (new_check->Enabled) DrawCheck(group, *new_check);
  ChangedItem = &group;
}

// --- edit fields ---

void DrawEdit(const EditRec& e, bool with_cursor) {
  MouseHidden hidden;
  WaitRetrace();
  const int wc = e.W / 8;
  const int length = int(e.Text.size());
  // First visible character. With Cursor 13 and Column 10 it is 3, so a 10-cell box shows
  // characters 3 to 12.
  const int start = e.Cursor - e.Column;  // 1-based
  std::string visible;
  if (start >= 1 && start <= length) visible = e.Text.substr(size_t(start - 1), size_t(wc));
  FillRect(e.X, e.Y, uint16_t(e.X + e.W), uint16_t(e.Y + 16), 14);
  if (!visible.empty()) DrawText(e.X, e.Y, 0, 255, visible);
  DrawText(uint16_t(e.X - 8), e.Y, 0, 14, OneChar(e.Cursor > e.Column + 1 ? kLeftMarker : ' '));
  // The right side is the position of the last visible character, here 10 - 10 - 1 + 13 = 12; a
  // text of 12 characters therefore gets no right marker.
  if (length > wc - e.Column - 1 + e.Cursor)
    DrawText(uint16_t(e.X + e.W), e.Y, 0, 14, OneChar(kRightMarker));
  else
    DrawText(uint16_t(e.X + e.W), e.Y, 7, 14, " ");
  // Drawn last, because with Column at the box width the cursor lies in the right marker's cell,
  // which has just been painted.
  if (with_cursor) {
    const uint16_t cx = uint16_t(8 * (e.X / 8 + e.Column));
    FillRect(cx, uint16_t(e.Y + 14), uint16_t(cx + 7), uint16_t(e.Y + 16), 0);
  }
}

// With room left, "ABC" and Cursor 2, typing X gives "AXBC" in insert mode and "AXC" in overtype
// mode; the cursor moves to 3 either way.
void EditTypeChar(EditRec& e, uint8_t c) {
  const unsigned wc = e.W / 8;
  const size_t length = e.Text.size();
  const size_t at = size_t(e.Cursor - 1);
  if (length < e.MaxLen) {
    if (InsertMode) {
      e.Text.insert(at < length ? at : length, 1, char(c));
    } else {
      // Overtyping at the end position lengthens the text by one before the character is stored.
      if (at >= length) e.Text.resize(at + 1, ' ');
      e.Text[at] = char(c);
    }
    ++e.Cursor;
    if (e.Column < wc) ++e.Column;
  } else {
    // A full field refuses insertion and keeps its text, cursor and picture.
    if (InsertMode) return;
    // Full: the character replaces the one under the cursor; at the end
    // position there is nothing to replace.
    if (at < length) e.Text[at] = char(c);
    if (e.Cursor <= e.MaxLen) ++e.Cursor;
    if (e.Column + 1u < wc) ++e.Column;
  }
  DrawEdit(e, true);
}

// --- list box ---

void PlaceList(ListRec& l, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
  l.X = x;
  l.Y = y;
  l.W = w;
  l.H = h;
  l.BarX = uint16_t(x + w - 16);
  l.UpY = uint16_t(y - 5);
  l.DownY = uint16_t(y + h - 9);
  l.TrackTop = uint16_t(y + 9);
  l.TrackLen = uint16_t(h - 18);
  // Keeps MoveScrollThumb idle until SetUpScrollBar has drawn a thumb.
  l.ThumbHeight = 0;
}

void DrawListFrame(const ListRec& l) {
  MouseHidden hidden;
  FillRect(l.X, uint16_t(l.Y - 3), l.BarX, uint16_t(l.Y + l.H + 3), 9);
  DrawFrame(l.X, l.UpY, uint16_t(l.BarX + 1), uint16_t(l.DownY + 14), 0, 2);
  DrawSprite(sprite::kScrollUp, uint16_t(l.BarX / 8), l.UpY);
  DrawSprite(sprite::kScrollDown, uint16_t(l.BarX / 8), l.DownY);
  DrawFrame(uint16_t(l.BarX - 1), l.UpY, uint16_t(l.BarX + 14), uint16_t(l.DownY + 14), 0, 1);
  FillRect(uint16_t(l.BarX + 1), l.TrackTop, uint16_t(l.BarX + 13), l.DownY, 3);
}

void SetUpScrollBar(ListRec& l) {
  const uint16_t rows = l.Rows();
  uint16_t thumb_len;
  if (rows >= l.Count) {
    thumb_len = uint16_t(l.TrackLen - 8);
  } else if (l.Count < l.TrackLen) {
    // 16-bit unsigned, truncating at every step.
    uint16_t share = uint16_t(uint16_t(rows * 100) / l.Count);
    thumb_len = uint16_t(uint16_t(share * l.TrackLen) / 100 - 8);
  } else {
    thumb_len = 8;
  }
  const uint16_t col = uint16_t(l.BarX / 8);
  {
    MouseHidden hidden;
    FillRect(uint16_t(l.BarX + 1), l.TrackTop, uint16_t(l.BarX + 13), l.DownY, 3);
    DrawSprite(sprite::kThumbTop, col, l.TrackTop);
    for (unsigned k = 0; k <= thumb_len; ++k) DrawSprite(sprite::kThumbMiddle, col, uint16_t(l.TrackTop + 4 + k));
    DrawSprite(sprite::kThumbBottom, col, uint16_t(l.TrackTop + 5 + thumb_len));
  }
  l.ThumbTop = l.TrackTop;
  l.ThumbBottom = uint16_t(l.TrackTop + thumb_len + 8);
  l.ThumbHeight = uint16_t(l.ThumbBottom - l.TrackTop);
  // The remaining travel is spread over the entries that can scroll: (142 - 35 - 1) / 30, about
  // 3.53 lines each. Equal counts would divide by zero and leave Step unchanged.
  if (l.Count != rows) l.Step = double(int(l.TrackLen) - int(l.ThumbHeight) - 1) / double(uint16_t(l.Count - rows));
}

// Paints Selected at SelRow, so a caller must remove the highlight before changing either. An
// empty list draws nothing.
void DrawListSelection(const ListRec& l, bool highlighted) {
  if (!l.Selected) return;
  MouseHidden hidden;
  DrawText(uint16_t(l.X + 8), uint16_t(l.Y + 16 * l.SelRow), 0, highlighted ? 14 : 9, l.Selected.Text());
}

void DrawListRows(const ListRec& l) {
  MouseHidden hidden;
  ListEntry e = l.Top;
  unsigned offset = 0;
  for (; offset < l.H && e; offset += 16, e = e.Next())
    DrawText(uint16_t(l.X + 8), uint16_t(l.Y + offset), 0, 9, e.Text());
  if (offset < l.H) FillRect(uint16_t(l.X + 8), uint16_t(l.Y + offset), uint16_t(l.X + l.W - 24), uint16_t(l.Y + l.H), 9);
  if (Controls.ListSearchError != 0 && Controls.ListSearchError != platform::dos::kErrorNoMoreFiles)
    DrawSprite(sprite::kWarningIcon, 37, 260);
}

// Takes the wanted top as a fraction and stores it that way, so repeated steps do not lose their
// decimals; the picture moves only when the whole line changes.
void MoveScrollThumb(ListRec& l, double p) {
  if (l.ThumbHeight == 0) return;
  // Within one step of the down arrow the thumb snaps to the bottom.
  if (int(l.ThumbHeight + p + l.Step) >= l.DownY) p = double(l.DownY - l.ThumbHeight - 1);
  // Tested after the bottom snap so that the top wins: a thumb as tall as the 142-line track would
  // snap to 108 and is put back to 109.
  if (int(p) < l.TrackTop) p = l.TrackTop;
  const uint16_t top = uint16_t(int(p));
  l.ThumbBottom = uint16_t(top + l.ThumbHeight);
  const uint16_t old_top = uint16_t(int(l.ThumbTop));
  if (top != old_top) {
    MouseHidden hidden;
    const uint16_t col = uint16_t(l.BarX / 8);
    // The thumb is copied from the screen, so this has to happen before the two fills erase its
    // old place.
    MoveScreenRect(uint16_t(old_top * kBytesPerLine + col), uint16_t(top * kBytesPerLine + col), 2, l.ThumbHeight);
    FillRect(uint16_t(l.BarX + 1), l.TrackTop, uint16_t(l.BarX + 13), top, 3);
    FillRect(uint16_t(l.BarX + 1), uint16_t(l.ThumbBottom + 1), uint16_t(l.BarX + 13), l.DownY, 3);
  }
  l.ThumbTop = p;
}

// Pages keep the box full. With 25 entries and 10 rows, paging down puts the top at 10, then 15,
// and then only selects entry 24. Paging up from there goes to top 5 with entry 14 selected, then
// top 0 with entry 9, then entry 0.
void ListPage(ListRec& l, uint8_t down) {
  const unsigned rows = l.Rows();
  if (down) {
    if (l.SelIndex < l.Count) {
      // SelIndex - SelRow is the index of the top row; the box scrolls only while entries remain
      // below the last row.
      if (l.SelIndex - l.SelRow + rows < l.Count) {
        l.SelIndex = uint16_t(l.SelIndex - l.SelRow);
        unsigned k = 0;
        for (; k < rows && l.SelIndex + rows < l.Count; ++k, ++l.SelIndex) l.Top = l.Top.Next();
        l.Selected = l.Top;
        l.SelRow = 0;
        DrawListRows(l);
        MoveScrollThumb(l, l.ThumbTop + k * l.Step);
      } else {
        DrawListSelection(l, false);
        for (ListEntry n = l.Selected.Next(); n; n = n.Next()) {
          l.Selected = n;
          ++l.SelRow;
          ++l.SelIndex;
        }
      }
    }
  } else if (l.SelIndex > 0) {
    if (l.Top.Prev()) {
      l.SelIndex = uint16_t(l.SelIndex - l.SelRow);
      l.SelRow = uint16_t(rows - 1);
      unsigned k = 0;
      for (; k < rows && l.Top.Prev(); ++k) l.Top = l.Top.Prev();
      MoveScrollThumb(l, l.ThumbTop - k * l.Step);
      l.SelIndex = uint16_t(l.SelIndex - k + l.SelRow);
      // The top has moved up k entries, so the selection is found again by walking down from it to
      // the bottom row.
      l.Selected = Advance(l.Top, l.SelRow);
      DrawListRows(l);
    } else {
      DrawListSelection(l, false);
      l.Selected = l.First;
      l.SelRow = 0;
      l.SelIndex = 0;
    }
  }
  DrawListSelection(l, true);
}

// --- focus ---

void SetFocus(DialogItem* old_item, DialogItem* new_item) {
  OldFocus = old_item;
  NewFocus = new_item;
  FocusItem = new_item;
  MouseHidden hidden;
  if (old_item != nullptr && old_item != new_item) {
    DialogItem& o = *old_item;
    switch (o.Kind) {
      case ButtonRow: DrawButton(*o.Button, kButtonUp); break;
      case EditField: DrawEdit(*o.Edit, false); break;
      case ListBox: DrawListSelection(*o.List, false); break;
      case RadioGroup:
      case CheckGroup:
        // Repaints the group frame in colour 13, the background of the captions, which makes the
        // focus frame disappear.
        DrawFrame(o.X, o.Y, uint16_t(o.X + o.W), uint16_t(o.Y + o.H), 13, 2);
        if (o.Kind == CheckGroup) DrawCheckMarker(o, *o.Check, false);
        break;
      default: break;
    }
  }
  if (new_item == nullptr) return;
  DialogItem& n = *new_item;
  switch (n.Kind) {
    case ButtonRow: DrawButton(*n.Button, kButtonFocused); break;
    case EditField: DrawEdit(*n.Edit, true); break;
    case ListBox: DrawListSelection(*n.List, true); break;
    case RadioGroup:
    case CheckGroup:
      DrawFrame(n.X, n.Y, uint16_t(n.X + n.W), uint16_t(n.Y + n.H), 7, 2);
      if (n.Kind == CheckGroup) DrawCheckMarker(n, *n.Check, true);
      break;
    default: break;
  }
}

}  // namespace trevilon
