// The control records every screen is built from, and how each control is
// drawn and changed: button rows, edit fields, radio and check groups, and the
// list box with its scroll bar. A screen is a ring of `DialogItem` records;
// the records live in the screens' static tables, captions in the language
// text store (a control only points at its caption), and list entries in
// 64-byte blocks of conventional memory owned by the file list.
#pragma once
#include <cstdint>
#include <string>

#include "platform/regs.h"

namespace trevilon {

// `DialogItem::Kind`.
enum ItemKind : uint8_t { ButtonRow = 0, EditField = 1, RadioGroup = 2, CheckGroup = 3, ListBox = 4 };

// `DialogItem::Flags`.
constexpr uint8_t NoTabStop = 0x01;   // Tab and Shift+Tab pass over the item
constexpr uint8_t SpaceTypes = 0x02;  // Space types a blank into an edit field

// `DrawButton` states.
constexpr uint8_t kButtonUp = 0, kButtonPressed = 1, kButtonFocused = 3;

struct ButtonRec {
  uint16_t X = 0, Y = 0, W = 0, H = 0;
  uint8_t Style = 0;  // 0 small, 1 wide, 2 big
  uint8_t Id = 0;
  platform::FarPtr Caption{};
  ButtonRec* Next = nullptr;
  ButtonRec* Prev = nullptr;
  bool operator==(const ButtonRec&) const = default;
};

struct RadioRec {
  uint16_t X = 0, Y = 0;  // relative to the group frame
  uint16_t W = 0;         // clickable width
  uint8_t Id = 0;
  platform::FarPtr Caption{};
  RadioRec* Next = nullptr;
  RadioRec* Prev = nullptr;
  bool Enabled = true;
  bool operator==(const RadioRec&) const = default;
};

struct CheckRec {
  uint16_t X = 0, Y = 0, W = 0;
  uint8_t Id = 0;
  platform::FarPtr Caption{};
  bool Checked = false;
  CheckRec* Next = nullptr;
  CheckRec* Prev = nullptr;
  bool Enabled = true;
  bool operator==(const CheckRec&) const = default;
};

struct EditRec {
  uint16_t X = 0, Y = 0;  // top left of the 16-line box
  uint16_t W = 0;         // pixels; the box shows W / 8 characters
  uint8_t MaxLen = 0;
  std::string Text;
  uint8_t Cursor = 1;  // insertion position in Text, 1-based
  uint8_t Column = 0;  // cell of the cursor in the box; Text shows from Cursor - Column
  bool operator==(const EditRec&) const = default;
};

// One entry of a list box: a 64-byte block in conventional memory, seen
// through its address. A null address is the end of the list.
class ListEntry {
 public:
  static constexpr uint16_t kTextOffset = 0;  // length byte + up to 48 characters
  static constexpr uint16_t kAttrOffset = 49;
  static constexpr uint16_t kDateTimeOffset = 50;  // time in the low word, date in the high
  static constexpr uint16_t kPrevOffset = 54;
  static constexpr uint16_t kNextOffset = 58;
  static constexpr uint16_t kBlockBytes = 64;
  static constexpr uint8_t kMaxText = 48;

  constexpr ListEntry() = default;
  constexpr explicit ListEntry(platform::FarPtr at) : at_(at) {}
  constexpr ListEntry(uint16_t seg, uint16_t off) : at_{off, seg} {}

  constexpr platform::FarPtr Address() const { return at_; }
  constexpr bool IsNull() const { return at_.IsNull(); }
  constexpr explicit operator bool() const { return !at_.IsNull(); }
  friend constexpr bool operator==(ListEntry, ListEntry) = default;

  std::string Text() const;
  void SetText(const std::string& text);  // cut to 48 characters
  uint8_t Attr() const;
  void SetAttr(uint8_t attr) const;
  uint32_t DateTime() const;
  void SetDateTime(uint32_t packed) const;
  ListEntry Prev() const;
  ListEntry Next() const;
  void SetPrev(ListEntry e) const;
  void SetNext(ListEntry e) const;

 private:
  platform::FarPtr Field(uint16_t offset) const { return platform::FarPtr{uint16_t(at_.off + offset), at_.seg}; }
  platform::FarPtr at_;
};

// A list box: rows of 16 lines with a vertical scroll bar at its right edge.
struct ListRec {
  uint16_t X = 0, Y = 0, W = 0, H = 0;  // rows area
  uint16_t BarX = 0;                    // X + W - 16
  uint16_t UpY = 0;                     // Y - 5
  uint16_t DownY = 0;                   // Y + H - 9: down arrow, end of the track
  uint16_t TrackTop = 0;                // Y + 9
  uint16_t TrackLen = 0;                // H - 18
  uint16_t ThumbBottom = 0;             // last line of the thumb
  uint16_t ThumbHeight = 0;             // lines from first to last thumb line; 0 = no scroll bar yet
  uint16_t SelRow = 0;
  uint16_t Count = 0;
  uint16_t SelIndex = 0;
  double Step = 0;  // track lines per entry scrolled
  double ThumbTop = 0;
  ListEntry First, Selected, Top;

  uint16_t Rows() const { return uint16_t(H / 16); }
  bool operator==(const ListRec&) const = default;
};

struct DialogItem {
  uint8_t Kind = ButtonRow;
  uint8_t Flags = 0;
  uint16_t X = 0, Y = 0, W = 0, H = 0;  // group frame of a radio or check group
  DialogItem* Next = nullptr;
  DialogItem* Prev = nullptr;
  ButtonRec* Button = nullptr;  // the highlighted button
  RadioRec* Radio = nullptr;    // the selected radio item
  EditRec* Edit = nullptr;
  CheckRec* Check = nullptr;  // the marked check item
  ListRec* List = nullptr;
  bool operator==(const DialogItem&) const = default;
};

struct ControlsState {
  // DOS error of the last directory search of the file list (18: no more
  // files, the normal end); any other non-zero value shows the error icon.
  uint16_t ListSearchError = 0;
  bool operator==(const ControlsState&) const = default;
};
inline ControlsState Controls;

// Rings (k.Next = k + 1, k.Prev = k - 1, closed).
void LinkItems(DialogItem* items, uint8_t n);
void LinkButtons(ButtonRec* buttons, uint8_t n);
void LinkRadios(RadioRec* radios, uint8_t n);  // also enables every item
void LinkChecks(CheckRec* checks, uint8_t n);  // also enables every item
void InitEdit(EditRec& e);

// The caption a control points at ("" for none).
std::string CaptionText(platform::FarPtr caption);

void DrawButton(const ButtonRec& b, uint8_t state);
void SelectButton(DialogItem& item, ButtonRec* old_button, ButtonRec* new_button);
void DrawRadio(const DialogItem& group, const RadioRec& r, bool selected);
void SelectRadio(DialogItem& group, RadioRec* old_radio, RadioRec* new_radio);
void DrawCheck(const DialogItem& group, const CheckRec& c);
void MoveCheckMarker(DialogItem& group, CheckRec* old_check, CheckRec* new_check);
void DrawEdit(const EditRec& e, bool with_cursor);
void EditTypeChar(EditRec& e, uint8_t c);

// Fills in BarX .. TrackLen from the rows area.
void PlaceList(ListRec& l, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
// The owner's part of a list box picture: rows background, frame, arrows.
void DrawListFrame(const ListRec& l);
// Sizes and draws the thumb for Count entries and resets it to the top.
void SetUpScrollBar(ListRec& l);
void DrawListSelection(const ListRec& l, bool highlighted);
void DrawListRows(const ListRec& l);
void MoveScrollThumb(ListRec& l, double top);
void ListPage(ListRec& l, uint8_t down);

void SetFocus(DialogItem* old_item, DialogItem* new_item);
bool MouseIn(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2);
uint16_t CenterX(uint16_t x, uint16_t length, uint16_t width);

}  // namespace trevilon
