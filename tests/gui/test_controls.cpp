// The control records and their drawing, checked on the virtual PC's VGA:
// sprites against a random sprite sheet, text against the ROM font.
#include "gui/controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fdc/fdc_driver.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "support/harness.h"
#include "platform/dos.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "screens/data_file.h"
#include "store/memory_manager.h"
#include "support/list_entries.h"

using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

constexpr int kW = 640, kH = 480;

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::OpenTestScreen();
    testing_support::FillRandomSpriteSheet(1234);
  }
  // A caption in conventional memory, as the language text store keeps it.
  platform::FarPtr Caption(const std::string& s) {
    platform::FarPtr p{text_off_, WorkArea3};
    platform::WriteLengthText(p.seg, p.off, s);
    text_off_ = uint16_t(text_off_ + s.size() + 1);
    return p;
  }

  // Entries in one DOS block of 64-byte blocks, linked in order.
  ListEntry MakeEntries(unsigned n) { return testing_support::MakeEntries(n); }

  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h.machine->vga.RenderIndexed(px.data());
    return px;
  }
  static int At(const std::vector<uint8_t>& s, int x, int y) { return s[size_t(y) * kW + size_t(x)]; }

  static int SheetPixel(uint8_t n, int dx, int dy) {
    uint32_t off = Sprite(n).SheetOffset + uint32_t(dy) * 320;
    uint16_t seg = SpriteSheet[0];
    if (off >= kChunkBytes) {
      off -= kChunkBytes;
      seg = SpriteSheet[1];
    }
    int c = 0;
    for (int p = 0; p < 4; ++p)
      if (platform::Peek8(seg, uint16_t(off + p * 80 + dx / 8)) & (0x80 >> (dx % 8))) c |= 1 << p;
    return c;
  }

  // Every pixel of sprite n at byte column col, line y, except where skip() says.
  template <typename Skip>
  static ::testing::AssertionResult SpriteShown(const std::vector<uint8_t>& s, uint8_t n, int col, int y, Skip skip) {
    const SpriteRec& e = Sprite(n);
    for (int dy = 0; dy < e.Height; ++dy)
      for (int dx = 0; dx < e.Width * 8; ++dx) {
        if (skip(dx, dy)) continue;
        if (At(s, col * 8 + dx, y + dy) != SheetPixel(n, dx, dy))
          return ::testing::AssertionFailure() << "sprite " << int(n) << " differs at +" << dx << ",+" << dy;
      }
    return ::testing::AssertionSuccess();
  }
  static ::testing::AssertionResult SpriteShown(const std::vector<uint8_t>& s, uint8_t n, int col, int y) {
    return SpriteShown(s, n, col, y, [](int, int) { return false; });
  }

  // The 8 x 16 cell at (x, y) shows character ch of the ROM font.
  static ::testing::AssertionResult CellShows(const std::vector<uint8_t>& s, int x, int y, uint8_t ch, int fg, int bg) {
    for (int r = 0; r < 16; ++r) {
      uint8_t bits = platform::Peek8(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + ch * 16 + r));
      for (int c = 0; c < 8; ++c) {
        int want = (bits & (0x80 >> c)) ? fg : bg;
        if (At(s, x + c, y + r) != want)
          return ::testing::AssertionFailure() << "char " << int(ch) << " at " << x << "," << y << " differs at +" << c
                                               << ",+" << r << ": " << At(s, x + c, y + r) << " not " << want;
      }
    }
    return ::testing::AssertionSuccess();
  }

  ProgramHarness h;
  uint16_t text_off_ = 0;
};

// ---- linking ----

TEST_F(ControlsTest, LinkingClosesRingsAndEnablesItems) {
  DialogItem items[4];
  LinkItems(items, 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(items[k].Next, &items[(k + 1) % 4]);
    EXPECT_EQ(items[k].Next->Prev, &items[k]);
  }
  EXPECT_EQ(items[0].Prev, &items[3]);

  RadioRec radios[3];
  CheckRec checks[2];
  radios[1].Enabled = false;
  checks[0].Enabled = false;
  LinkRadios(radios, 3);
  LinkChecks(checks, 2);
  EXPECT_TRUE(radios[1].Enabled);
  EXPECT_TRUE(checks[0].Enabled);
  EXPECT_EQ(radios[2].Next, &radios[0]);
  EXPECT_EQ(checks[0].Prev, &checks[1]);

  ButtonRec one[1];
  LinkButtons(one, 1);
  EXPECT_EQ(one[0].Next, &one[0]);
  EXPECT_EQ(one[0].Prev, &one[0]);
}

TEST(ControlsPlain, InitEditPlacesCursorAfterTheText) {
  struct {
    uint16_t w;
    size_t length;
    uint8_t cursor, column;
  } cases[] = {{192, 30, 31, 24}, {192, 24, 25, 24}, {192, 23, 24, 23}, {192, 5, 6, 5}, {192, 0, 1, 0}, {64, 79, 80, 8}};
  for (const auto& c : cases) {
    EditRec e;
    e.W = c.w;
    e.Text = std::string(c.length, 'x');
    InitEdit(e);
    EXPECT_EQ(e.Cursor, c.cursor) << c.length;
    EXPECT_EQ(e.Column, c.column) << c.length;
  }
}

TEST(ControlsPlain, MouseInIncludesBothEndsAndCenterXCentres) {
  MouseX = 100;
  MouseY = 50;
  EXPECT_TRUE(MouseIn(100, 50, 100, 50));
  EXPECT_TRUE(MouseIn(90, 40, 100, 50));
  EXPECT_FALSE(MouseIn(101, 40, 120, 60));
  EXPECT_FALSE(MouseIn(90, 51, 120, 60));
  EXPECT_FALSE(MouseIn(90, 40, 99, 60));
  EXPECT_EQ(CenterX(200, 4, 80), 224);
  EXPECT_EQ(CenterX(200, 5, 80), 220);
  EXPECT_EQ(CenterX(0, 10, 80), 0);
  Input = InputState{};
}

TEST_F(ControlsTest, ListEntryFieldsSitAtTheirBlockOffsets) {
  ListEntry e = MakeEntries(2);
  ListEntry second = e.Next();
  e.SetAttr(0x21);
  e.SetDateTime(0x12345678);
  e.SetText(std::string(60, 'N'));
  EXPECT_EQ(e.Text(), std::string(48, 'N'));
  EXPECT_EQ(platform::Peek8(e.Address().seg, 0), 48);
  EXPECT_EQ(platform::Peek8(e.Address().seg, 49), 0x21);
  EXPECT_EQ(platform::Peek32(e.Address().seg, 50), 0x12345678u);
  EXPECT_EQ(platform::Peek16(e.Address().seg, 58), second.Address().off);
  EXPECT_EQ(platform::Peek16(e.Address().seg, 60), second.Address().seg);
  EXPECT_EQ(second.Prev(), e);
  EXPECT_TRUE(e.Prev().IsNull());
  EXPECT_FALSE(second.Next());
  EXPECT_EQ(e.Attr(), 0x21);
  EXPECT_EQ(e.DateTime(), 0x12345678u);
}

// ---- buttons ----

TEST_F(ControlsTest, ButtonStatesAndCentredCaption) {
  ButtonRec b{.X = 160, .Y = 100, .W = 80, .H = 25, .Style = 0, .Id = 1, .Caption = Caption("OK")};
  DrawButton(b, kButtonUp);
  auto s = Screen();
  // The caption is drawn over the picture, transparent.
  const int tx = CenterX(160, 2, 80), ty = 100 + (25 - 14) / 2;
  auto in_caption = [&](int dx, int dy) {
    return 160 + dx >= tx && 160 + dx < tx + 16 && 100 + dy >= ty && 100 + dy < ty + 16;
  };
  EXPECT_TRUE(SpriteShown(s, 14, 20, 100, in_caption));
  uint8_t glyph_row = platform::Peek8(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + 'O' * 16 + 8));
  for (int c = 0; c < 8; ++c)
    if (glyph_row & (0x80 >> c)) {
      EXPECT_EQ(At(s, tx + c, ty + 8), 0);
    }

  DrawButton(b, kButtonPressed);
  EXPECT_TRUE(SpriteShown(Screen(), 15, 20, 100, in_caption));

  DrawButton(b, kButtonUp);
  DrawButton(b, kButtonFocused);
  s = Screen();
  // Focused: the inside is colour 4, the up picture's 3-pixel frame stays.
  auto inside = [](int dx, int dy) { return dx >= 3 && dx < 77 && dy >= 3 && dy < 22; };
  EXPECT_TRUE(SpriteShown(s, 14, 20, 100, inside));
  EXPECT_EQ(At(s, 164, 104), 4);
  EXPECT_EQ(At(s, 235, 120), 4);
}

TEST_F(ControlsTest, ButtonStylesUseTheirSprites) {
  struct {
    uint8_t style;
    uint16_t w, h;
    uint8_t up;
  } cases[] = {{0, 80, 25, 14}, {1, 128, 28, 25}, {2, 128, 48, 27}};
  for (const auto& c : cases) {
    ButtonRec b{.X = 64, .Y = 200, .W = c.w, .H = c.h, .Style = c.style};
    DrawButton(b, kButtonUp);
    EXPECT_TRUE(SpriteShown(Screen(), c.up, 8, 200)) << int(c.style);
    DrawButton(b, kButtonPressed);
    EXPECT_TRUE(SpriteShown(Screen(), uint8_t(c.up + 1), 8, 200)) << int(c.style);
  }
}

// ---- radio and check groups ----

class GroupTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    LinkRadios(radios, 3);
    LinkChecks(checks, 2);
    for (int k = 0; k < 3; ++k) {
      radios[k].X = 16;
      radios[k].Y = uint16_t(8 + 16 * k);
      radios[k].W = 100;
      radios[k].Id = uint8_t(k + 1);
      radios[k].Caption = Caption("Radio" + std::to_string(k + 1));
    }
    for (int k = 0; k < 2; ++k) {
      checks[k].X = 16;
      checks[k].Y = uint16_t(8 + 16 * k);
      checks[k].W = 100;
      checks[k].Caption = Caption("Check" + std::to_string(k + 1));
    }
    radio_group = DialogItem{.Kind = RadioGroup, .X = 40, .Y = 40, .W = 160, .H = 64, .Radio = &radios[0]};
    check_group = DialogItem{.Kind = CheckGroup, .X = 240, .Y = 40, .W = 160, .H = 48, .Check = &checks[0]};
    for (auto& r : radios) DrawRadio(radio_group, r, &r == radio_group.Radio);
    for (auto& c : checks) DrawCheck(check_group, c);
  }
  RadioRec radios[3];
  CheckRec checks[2];
  DialogItem radio_group, check_group;
};

TEST_F(GroupTest, RadioDrawnWithCaptionInItsColour) {
  radios[2].Enabled = false;
  DrawRadio(radio_group, radios[2], false);
  auto s = Screen();
  EXPECT_TRUE(SpriteShown(s, 10, (40 + 16) / 8, 48));
  EXPECT_TRUE(SpriteShown(s, 11, (40 + 16) / 8, 64));
  EXPECT_TRUE(CellShows(s, 40 + 16 + 24, 48, 'R', 0, 13));
  EXPECT_TRUE(CellShows(s, 40 + 16 + 24, 80, 'R', 4, 13));
}

TEST_F(GroupTest, SelectRadioRedrawsOnlyARealChange) {
  auto before = Screen();
  radios[1].Enabled = false;
  SelectRadio(radio_group, &radios[0], &radios[1]);
  EXPECT_EQ(ChangedItem, &radio_group);
  EXPECT_EQ(radio_group.Radio, &radios[0]);
  EXPECT_EQ(Screen(), before);

  ChangedItem = nullptr;
  SelectRadio(radio_group, &radios[0], &radios[0]);
  EXPECT_EQ(ChangedItem, &radio_group);
  EXPECT_EQ(Screen(), before);

  SelectRadio(radio_group, &radios[0], &radios[2]);
  EXPECT_EQ(radio_group.Radio, &radios[2]);
  auto s = Screen();
  EXPECT_TRUE(SpriteShown(s, 11, 7, 48));
  EXPECT_TRUE(SpriteShown(s, 10, 7, 80));
}

TEST_F(GroupTest, CheckMarkerMovesAndBoxFollowsChecked) {
  checks[1].Checked = true;
  MoveCheckMarker(check_group, &checks[0], &checks[1]);
  EXPECT_EQ(check_group.Check, &checks[1]);
  EXPECT_EQ(ChangedItem, &check_group);
  auto s = Screen();
  EXPECT_TRUE(CellShows(s, 240 + 16 - 8, 48, ' ', 0, 13));
  EXPECT_TRUE(CellShows(s, 240 + 16 - 8, 64, 0xAF, 0, 13));
  EXPECT_TRUE(SpriteShown(s, 12, 32, 64));

  // A disabled item gets the marker but its box is not redrawn.
  checks[0].Checked = true;
  checks[0].Enabled = false;
  MoveCheckMarker(check_group, &checks[1], &checks[0]);
  s = Screen();
  EXPECT_TRUE(CellShows(s, 240 + 16 - 8, 48, 0xAF, 0, 13));
  EXPECT_TRUE(SpriteShown(s, 13, 32, 48));
}

TEST_F(GroupTest, SetFocusDrawsFramesAndMarkerAndRecordsBothEnds) {
  LinkItems(&radio_group, 1);
  SetFocus(nullptr, &radio_group);
  EXPECT_EQ(FocusItem, &radio_group);
  auto s = Screen();
  EXPECT_EQ(At(s, 40, 40), 7);
  EXPECT_EQ(At(s, 199, 103), 7);
  EXPECT_EQ(At(s, 41, 41), 7);
  EXPECT_EQ(At(s, 42, 42), 0);  // the frame is two pixels thick

  SetFocus(&radio_group, &check_group);
  EXPECT_EQ(OldFocus, &radio_group);
  EXPECT_EQ(NewFocus, &check_group);
  EXPECT_EQ(FocusItem, &check_group);
  s = Screen();
  EXPECT_EQ(At(s, 40, 40), 13);
  EXPECT_EQ(At(s, 41, 102), 13);
  EXPECT_EQ(At(s, 240, 40), 7);
  EXPECT_TRUE(CellShows(s, 248, 48, 0xAF, 0, 13));

  SetFocus(&check_group, &radio_group);
  s = Screen();
  EXPECT_TRUE(CellShows(s, 248, 48, ' ', 0, 13));
  EXPECT_EQ(At(s, 240, 40), 13);

  // To itself: recorded, and the focused look drawn again.
  FillRect(40, 40, 200, 42, 2);
  SetFocus(&radio_group, &radio_group);
  EXPECT_EQ(OldFocus, &radio_group);
  EXPECT_EQ(NewFocus, &radio_group);
  EXPECT_EQ(At(Screen(), 100, 41), 7);
}

TEST_F(GroupTest, DrawingHidesTheCursorAndShowsItAgain) {
  h.Run([] { InitMouse(); });
  ASSERT_TRUE(h.machine->mouse.CursorVisible());
  // The edit field waits for the retrace, an idle pass seen from here.
  int lowest = 0;
  h.machine->on_idle = [&] { lowest = std::min(lowest, h.machine->mouse.HideCounter()); };
  EditRec e{.X = 96, .Y = 300, .W = 64, .MaxLen = 10, .Text = "abc"};
  InitEdit(e);
  DialogItem field{.Kind = EditField, .Edit = &e};
  SetFocus(&check_group, &field);
  h.machine->on_idle = nullptr;
  EXPECT_LT(lowest, 0);
  EXPECT_EQ(h.machine->mouse.HideCounter(), 0);
}

// ---- edit fields ----

class EditTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    e.X = 96;
    e.Y = 200;
    e.W = 192;
    e.MaxLen = 79;
  }
  EditRec e;
};

TEST_F(EditTest, LongTextShowsItsEndWithLeftMarkerAndCursorOnRightCell) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  e.Text = text;
  InitEdit(e);
  DrawEdit(e, true);
  auto s = Screen();
  for (int k = 0; k < 24; ++k) EXPECT_TRUE(CellShows(s, 96 + 8 * k, 200, uint8_t(text[size_t(6 + k)]), 0, 14)) << k;
  EXPECT_TRUE(CellShows(s, 88, 200, 0xAE, 0, 14));
  // Right cell: a blank with the underline cursor in its bottom two lines.
  for (int y = 200; y < 216; ++y)
    for (int x = 288; x < 296; ++x) EXPECT_EQ(At(s, x, y), (y >= 214 && x < 295) ? 0 : 14) << x << "," << y;
}

TEST_F(EditTest, MarkersTellHiddenText) {
  e.Text = std::string(40, 'a');
  e.Cursor = 1;
  e.Column = 0;
  DrawEdit(e, false);
  auto s = Screen();
  EXPECT_TRUE(CellShows(s, 88, 200, ' ', 0, 14));
  EXPECT_TRUE(CellShows(s, 288, 200, 0xAF, 0, 14));
  EXPECT_EQ(At(s, 96, 215), 14);  // no cursor

  e.Text = "short";
  InitEdit(e);
  DrawEdit(e, true);
  s = Screen();
  EXPECT_TRUE(CellShows(s, 88, 200, ' ', 0, 14));
  EXPECT_TRUE(CellShows(s, 288, 200, ' ', 7, 14));
  EXPECT_EQ(At(s, 96 + 40, 215), 0);  // cursor under cell 5
  EXPECT_EQ(At(s, 96 + 47, 215), 14);
}

struct TypeCase {
  const char* name;
  const char* text;
  uint8_t max_len, cursor, column;
  bool insert;
  const char* want_text;
  uint8_t want_cursor, want_column;
};

class EditTypeTest : public EditTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(EditTypeTest, TypesByModeAndRoom) {
  const TypeCase& c = GetParam();
  e.Text = c.text;
  e.MaxLen = c.max_len;
  e.Cursor = c.cursor;
  e.Column = c.column;
  InsertMode = c.insert;
  EditTypeChar(e, 'x');
  EXPECT_EQ(e.Text, c.want_text);
  EXPECT_EQ(e.Cursor, c.want_cursor);
  EXPECT_EQ(e.Column, c.want_column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditTypeTest,
    ::testing::Values(TypeCase{"InsertMiddle", "abcd", 10, 3, 2, true, "abxcd", 4, 3},
                      TypeCase{"InsertEnd", "abcd", 10, 5, 4, true, "abcdx", 6, 5},
                      TypeCase{"OverwriteMiddle", "abcd", 10, 2, 1, false, "axcd", 3, 2},
                      TypeCase{"OverwriteExtendsAtEnd", "abcd", 10, 5, 4, false, "abcdx", 6, 5},
                      TypeCase{"FullInsertDoesNothing", "abcd", 4, 2, 1, true, "abcd", 2, 1},
                      TypeCase{"FullOverwriteReplaces", "abcd", 4, 2, 1, false, "axcd", 3, 2},
                      TypeCase{"FullOverwriteAtEndChangesNothing", "abcd", 4, 5, 4, false, "abcd", 5, 5},
                      // The column stops one short of the box end when full.
                      TypeCase{"FullOverwriteColumnLimit", "abcdefghijklmnopqrstuvwxyz", 26, 24, 23, false,
                               "abcdefghijklmnopqrstuvwxyz", 25, 23},
                      // With room it may reach the right marker cell.
                      TypeCase{"ColumnReachesBoxEnd", "abcdefghijklmnopqrstuvw", 79, 24, 23, true,
                               "abcdefghijklmnopqrstuvwx", 25, 24}),
    [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST_F(EditTest, FullFieldInInsertModeIsNotRedrawn) {
  e.Text = "abcd";
  e.MaxLen = 4;
  InitEdit(e);
  auto before = Screen();
  InsertMode = true;
  EditTypeChar(e, 'x');
  EXPECT_EQ(Screen(), before);
  InsertMode = false;
  e.Cursor = 1;
  e.Column = 0;
  EditTypeChar(e, 'x');
  EXPECT_TRUE(CellShows(Screen(), 96, 200, 'x', 0, 14));
}

// ---- list box ----

class ListTest : public ControlsTest {
 protected:
  // The file manager's list: rows area 128, 140, 384 x 288, 18 rows.
  void Fill(unsigned count) {
    PlaceList(l, 128, 140, 384, 288);
    l.Count = uint16_t(count);
    l.First = l.Top = l.Selected = count ? MakeEntries(count) : ListEntry();
    l.SelRow = l.SelIndex = 0;
    DrawListFrame(l);
    DrawListRows(l);
    SetUpScrollBar(l);
    DrawListSelection(l, true);
  }
  ListEntry Nth(unsigned n) const {
    ListEntry e = l.First;
    while (n--) e = e.Next();
    return e;
  }
  void ExpectConsistent() const {
    EXPECT_LT(l.SelRow, l.Rows());
    EXPECT_EQ(l.Top, Nth(l.SelIndex - l.SelRow));
    EXPECT_EQ(l.Selected, Nth(l.SelIndex));
  }
  // Row k of the screen shows entry n in colour 0 on bg (first character cell).
  ::testing::AssertionResult RowShows(unsigned row, unsigned n, int bg) {
    std::string t = "ENTRY" + std::to_string(n);
    auto s = Screen();
    for (size_t i = 0; i < t.size(); ++i) {
      auto r = CellShows(s, int(l.X + 8 + 8 * i), int(l.Y + 16 * row), uint8_t(t[i]), 0, bg);
      if (!r) return r << " (row " << row << ")";
    }
    return ::testing::AssertionSuccess();
  }
  ListRec l;
};

TEST_F(ListTest, PlaceListDerivesTheBar) {
  PlaceList(l, 128, 140, 384, 288);
  EXPECT_EQ(l.BarX, 496);
  EXPECT_EQ(l.UpY, 135);
  EXPECT_EQ(l.DownY, 419);
  EXPECT_EQ(l.TrackTop, 149);
  EXPECT_EQ(l.TrackLen, 270);
  EXPECT_EQ(l.Rows(), 18);
}

TEST_F(ListTest, ThumbSizeFollowsTheShareShown) {
  struct {
    unsigned count;
    uint16_t thumb_height;
  } cases[] = {{0, 270}, {5, 270}, {18, 270}, {19, 253}, {100, 48}, {250, 18}, {269, 16}, {270, 16}, {1000, 16}};
  for (const auto& c : cases) {
    Fill(c.count);
    EXPECT_EQ(l.ThumbHeight, c.thumb_height) << c.count;
    EXPECT_EQ(l.ThumbBottom, l.TrackTop + c.thumb_height) << c.count;
    EXPECT_EQ(l.ThumbTop, l.TrackTop);
    if (c.count > 18) {
      EXPECT_DOUBLE_EQ(l.Step, double(270 - c.thumb_height - 1) / double(c.count - 18)) << c.count;
    }
  }
}

TEST_F(ListTest, ScrollBarPicture) {
  Fill(100);  // thumb length 40: lines 149..197
  auto s = Screen();
  EXPECT_TRUE(SpriteShown(s, 33, 62, 149));
  for (int k = 0; k <= 40; ++k) EXPECT_TRUE(SpriteShown(s, 34, 62, 153 + k));
  EXPECT_TRUE(SpriteShown(s, 35, 62, 194));
  EXPECT_EQ(At(s, 497, 198), 3);
  EXPECT_EQ(At(s, 508, 418), 3);
  // The arrows, under the one-pixel frame of the bar.
  EXPECT_TRUE(SpriteShown(s, 29, 62, 135, [](int dx, int dy) { return dx == 13 || dy == 0; }));
  EXPECT_TRUE(SpriteShown(s, 31, 62, 419, [](int dx, int dy) { return dx == 13 || dy == 13; }));
  EXPECT_EQ(At(s, 509, 140), 0);
  EXPECT_TRUE(RowShows(0, 0, 14));
  EXPECT_TRUE(RowShows(17, 17, 9));
}

TEST_F(ListTest, ThumbSnapsToTheBottomWithinOneStep) {
  Fill(100);
  auto before = Screen();
  const double bottom = l.DownY - l.ThumbHeight - 1;
  // Less than one step above the bottom line plus one.
  MoveScrollThumb(l, bottom + 1 - l.Step + 0.01);
  EXPECT_EQ(l.ThumbTop, bottom);
  EXPECT_EQ(l.ThumbBottom, l.DownY - 1);
  auto s = Screen();
  // The thumb picture moved whole; the track is refilled above it.
  for (int dy = 0; dy <= l.ThumbHeight; ++dy)
    for (int x = 496; x < 512; ++x) ASSERT_EQ(At(s, x, int(bottom) + dy), At(before, x, 149 + dy)) << x << "," << dy;
  for (int y = 149; y < int(bottom); ++y) ASSERT_EQ(At(s, 500, y), 3) << y;

  // Two steps above the bottom it does not snap.
  MoveScrollThumb(l, bottom - 2 * l.Step);
  EXPECT_EQ(l.ThumbBottom, int(bottom - 2 * l.Step) + l.ThumbHeight);
  // Never above the track.
  MoveScrollThumb(l, 20);
  EXPECT_EQ(l.ThumbTop, l.TrackTop);
  EXPECT_EQ(At(Screen(), 500, 410), 3);
}

TEST_F(ListTest, ThumbStaysWithoutScrollBar) {
  PlaceList(l, 128, 140, 384, 288);
  auto before = Screen();
  MoveScrollThumb(l, 300);
  EXPECT_EQ(l.ThumbTop, 0);
  EXPECT_EQ(Screen(), before);
}

TEST_F(ListTest, PagingDownAndUp) {
  Fill(40);
  ListPage(l, 1);
  EXPECT_EQ(l.SelIndex, 18);
  EXPECT_EQ(l.SelRow, 0);
  ExpectConsistent();
  EXPECT_DOUBLE_EQ(l.ThumbTop, l.TrackTop + 18 * l.Step);
  EXPECT_TRUE(RowShows(0, 18, 14));
  EXPECT_TRUE(RowShows(1, 19, 9));

  // Only 4 entries remain below the window: the window stops at the last page.
  ListPage(l, 1);
  EXPECT_EQ(l.SelIndex, 22);
  EXPECT_EQ(l.Top, Nth(22));
  EXPECT_EQ(l.ThumbBottom, l.DownY - 1);
  // Last page shown: the selection goes to the last entry.
  ListPage(l, 1);
  EXPECT_EQ(l.SelIndex, 39);
  EXPECT_EQ(l.SelRow, 17);
  ExpectConsistent();
  EXPECT_TRUE(RowShows(17, 39, 14));
  EXPECT_TRUE(RowShows(0, 22, 9));

  ListPage(l, 0);
  EXPECT_EQ(l.Top, Nth(4));
  EXPECT_EQ(l.SelRow, 17);
  EXPECT_EQ(l.SelIndex, 21);
  ExpectConsistent();
  ListPage(l, 0);
  EXPECT_EQ(l.Top, l.First);
  EXPECT_EQ(l.SelIndex, 17);
  EXPECT_EQ(l.ThumbTop, l.TrackTop);
  // First page shown: the selection goes to the first entry.
  ListPage(l, 0);
  EXPECT_EQ(l.SelIndex, 0);
  EXPECT_EQ(l.SelRow, 0);
  EXPECT_TRUE(RowShows(0, 0, 14));
}

TEST_F(ListTest, ShortListPagesToItsLastEntry) {
  Fill(5);
  EXPECT_EQ(l.ThumbHeight, l.TrackLen);
  ListPage(l, 1);
  EXPECT_EQ(l.SelIndex, 4);
  EXPECT_EQ(l.SelRow, 4);
  EXPECT_EQ(l.Top, l.First);
  ExpectConsistent();
  EXPECT_TRUE(RowShows(4, 4, 14));
  EXPECT_TRUE(RowShows(0, 0, 9));
}

TEST_F(ListTest, RowsBelowTheEntriesAreClearedAndSearchErrorsShowTheIcon) {
  Fill(3);
  FillRect(136, 140 + 48, 300, 300, 5);
  Controls.ListSearchError = 18;
  DrawListRows(l);
  auto s = Screen();
  EXPECT_EQ(At(s, 200, 250), 9);
  EXPECT_FALSE(SpriteShown(s, 18, 37, 260));
  Controls.ListSearchError = 21;  // drive not ready
  DrawListRows(l);
  EXPECT_TRUE(SpriteShown(Screen(), 18, 37, 260));
}

}  // namespace
