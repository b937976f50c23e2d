// The polled dialog loop on one test screen, driven by the virtual PC's
// keyboard and mouse, with the timer hook counting the shared countdown.
#include "gui/dialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fdc/fdc_driver.h"
#include "gui/controls.h"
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
using machine::kMillisecond;

namespace {

constexpr int kW = 640, kH = 480;

// A screen with one item of every kind: buttons, edit field, radio group,
// check group and a 10-row list box.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SaveInterruptVectors();
    InstallHooks();
    testing_support::OpenTestScreen();
    testing_support::FillRandomSpriteSheet(99);
    InitMouse();
    BuildScreen(40);
  }
  void TearDown() override {
    h.machine->mouse.on_read = nullptr;
    RestoreInterruptVectors();
  }

  void BuildScreen(unsigned entries) {
    LinkButtons(buttons, 3);
    for (int k = 0; k < 3; ++k) {
      buttons[k].X = uint16_t(64 + 96 * k);
      buttons[k].Y = 440;
      buttons[k].W = 80;
      buttons[k].H = 25;
      buttons[k].Id = uint8_t(k + 1);
    }
    edit = EditRec{.X = 16, .Y = 300, .W = 192, .MaxLen = 30, .Text = "abc"};
    InitEdit(edit);
    LinkRadios(radios, 3);
    LinkChecks(checks, 3);
    for (int k = 0; k < 3; ++k) {
      radios[k].X = checks[k].X = 16;
      radios[k].Y = checks[k].Y = uint16_t(8 + 16 * k);
      radios[k].W = checks[k].W = 100;
      radios[k].Id = checks[k].Id = uint8_t(k + 1);
    }
    PlaceList(list, 336, 160, 288, 160);
    list.Count = uint16_t(entries);
    list.First = list.Top = list.Selected = MakeEntries(entries);
    items[0] = DialogItem{.Kind = ButtonRow, .Button = &buttons[0]};
    items[1] = DialogItem{.Kind = EditField, .Edit = &edit};
    items[2] = DialogItem{.Kind = RadioGroup, .X = 16, .Y = 40, .W = 160, .H = 64, .Radio = &radios[0]};
    items[3] = DialogItem{.Kind = CheckGroup, .X = 200, .Y = 40, .W = 120, .H = 64, .Check = &checks[0]};
    items[4] = DialogItem{.Kind = ListBox, .List = &list};
    LinkItems(items, 5);
    for (auto& b : buttons) DrawButton(b, kButtonUp);
    for (auto& r : radios) DrawRadio(items[2], r, &r == items[2].Radio);
    for (auto& c : checks) DrawCheck(items[3], c);
    DrawListFrame(list);
    DrawListRows(list);
    SetUpScrollBar(list);
    SetFocus(nullptr, &items[0]);
  }

  ListEntry MakeEntries(unsigned n) { return testing_support::MakeEntries(n); }
  ListEntry Nth(unsigned n) const {
    ListEntry e = list.First;
    while (n--) e = e.Next();
    return e;
  }

  // The user let go of everything: one poll that finds nothing.
  void Settle() {
    if (LastKey != 0 || (MouseButtons & 1)) DialogPoll();
  }
  void Key(uint8_t ascii, uint8_t scan) {
    Settle();
    h.machine->keyboard.Push(ascii, scan);
    DialogPoll();
  }
  // Presses the left button at (x, y) for `hold` of virtual time.
  void Click(int x, int y, machine::Nanos hold = 10 * kMillisecond) {
    Settle();
    h.machine->mouse.HostMove(x, y);
    h.machine->mouse.HostButtons(1);
    auto& mouse = h.machine->mouse;
    h.machine->clock.ScheduleIn(hold, [&mouse] { mouse.HostButtons(0); });
    DialogPoll();
  }
  // Calls f after the n-th mouse read from now (the first read is 1).
  void OnRead(std::function<void(int)> f) {
    reads_ = 0;
    h.machine->mouse.on_read = [this, f] { f(++reads_); };
  }

  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h.machine->vga.RenderIndexed(px.data());
    return px;
  }
  static int At(const std::vector<uint8_t>& s, int x, int y) { return s[size_t(y) * kW + size_t(x)]; }
  static int SheetPixel(uint8_t n, int dx, int dy) {
    uint32_t off = Sprite(n).SheetOffset + uint32_t(dy) * 320;
    int c = 0;
    for (int p = 0; p < 4; ++p)
      if (platform::Peek8(SpriteSheet[0], uint16_t(off + p * 80 + dx / 8)) & (0x80 >> (dx % 8))) c |= 1 << p;
    return c;
  }
  static bool SpriteShown(const std::vector<uint8_t>& s, uint8_t n, int col, int y) {
    const SpriteRec& e = Sprite(n);
    for (int dy = 0; dy < e.Height; ++dy)
      for (int dx = 0; dx < e.Width * 8; ++dx)
        if (At(s, col * 8 + dx, y + dy) != SheetPixel(n, dx, dy)) return false;
    return true;
  }
  // A scroll arrow inside the bar's one-pixel frame.
  bool ArrowShows(const std::vector<uint8_t>& s, uint8_t n, int y) const {
    for (int dy = 1; dy < 13; ++dy)
      for (int dx = 0; dx < 13; ++dx)
        if (At(s, list.BarX + dx, y + dy) != SheetPixel(n, dx, dy)) return false;
    return true;
  }
  // The first character cell of a list row shows the first letter of entry n's
  // text ('E') in colour 0 on bg, and its number follows.
  bool RowShows(const std::vector<uint8_t>& s, unsigned row, unsigned n, int bg) {
    std::string t = "ENTRY" + std::to_string(n);
    for (size_t i = 0; i < t.size(); ++i)
      for (int r = 0; r < 16; ++r) {
        uint8_t bits = platform::Peek8(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + uint8_t(t[i]) * 16 + r));
        for (int c = 0; c < 8; ++c)
          if (At(s, int(list.X + 8 + 8 * i) + c, int(list.Y + 16 * row) + r) != ((bits & (0x80 >> c)) ? 0 : bg))
            return false;
      }
    return true;
  }

  ProgramHarness h;
  ButtonRec buttons[3];
  EditRec edit;
  RadioRec radios[3];
  CheckRec checks[3];
  ListRec list;
  DialogItem items[5];
  int reads_ = 0;
};

// Scan codes of the keys used.
constexpr uint8_t kScanEnter = 0x1C, kScanSpace = 0x39, kScanEsc = 0x01, kScanTab = 0x0F, kScanA = 0x1E;
constexpr uint8_t kScanUp = 0x48, kScanDown = 0x50, kScanLeft = 0x4B, kScanRight = 0x4D, kScanHome = 0x47;
constexpr uint8_t kScanEnd = 0x4F, kScanIns = 0x52, kScanDel = 0x53, kScanBack = 0x0E, kScanPgDn = 0x51;

// ---- buttons ----

TEST_F(DialogTest, ClickedButtonIsShownPressedUntilRelease) {
  SetFocus(&items[0], &items[1]);
  bool pressed_while_held = false;
  h.machine->clock.ScheduleIn(15 * kMillisecond, [&] { pressed_while_held = SpriteShown(Screen(), 15, 20, 440); });
  const machine::Nanos start = h.machine->clock.Now();
  Click(176, 450, 40 * kMillisecond);
  EXPECT_GE(h.machine->clock.Now() - start, 40 * kMillisecond);
  EXPECT_TRUE(pressed_while_held);
  EXPECT_EQ(ChangedItem, &items[0]);
  EXPECT_EQ(FocusItem, &items[0]);
  EXPECT_EQ(OldFocus, &items[1]);
  EXPECT_EQ(items[0].Button, &buttons[1]);
  auto s = Screen();
  EXPECT_EQ(At(s, 180, 445), 4);  // focused look after release
  EXPECT_TRUE(SpriteShown(s, 14, 8, 440));
}

TEST_F(DialogTest, EnterAndSpaceActivateButDownOnlyMovesTheHighlight) {
  Key(0, kScanDown);
  EXPECT_EQ(ChangedItem, nullptr);
  EXPECT_EQ(items[0].Button, &buttons[1]);
  Key(0, kScanLeft);
  Key(0, kScanLeft);
  EXPECT_EQ(items[0].Button, &buttons[2]);  // round the ring
  Key(13, kScanEnter);
  EXPECT_EQ(ChangedItem, &items[0]);
  EXPECT_EQ(LastKey, 0);  // the press feedback waited for the key to come up
  Key(' ', kScanSpace);
  EXPECT_EQ(ChangedItem, &items[0]);
  EXPECT_EQ(items[0].Button, &buttons[2]);
}

// ---- focus ----

TEST_F(DialogTest, TabPassesOverOneNoTabStopItemOnly) {
  ButtonRec b[4];
  DialogItem ring[4];
  for (int k = 0; k < 4; ++k) {
    b[k] = ButtonRec{.X = uint16_t(8 + 96 * k), .Y = 200, .W = 80, .H = 25};
    LinkButtons(&b[k], 1);
    ring[k] = DialogItem{.Kind = ButtonRow, .Button = &b[k]};
  }
  LinkItems(ring, 4);
  ring[1].Flags = ring[2].Flags = NoTabStop;
  struct {
    int from;
    bool shift;
    int to;
  } cases[] = {{0, false, 2}, {2, false, 3}, {3, false, 0}, {3, true, 1}, {0, true, 3}, {2, true, 0}};
  for (const auto& c : cases) {
    SetFocus(FocusItem, &ring[c.from]);
    Key(c.shift ? 0 : 9, kScanTab);
    EXPECT_EQ(FocusItem, &ring[c.to]) << c.from << (c.shift ? " back" : "");
    EXPECT_EQ(OldFocus, &ring[c.from]);
    EXPECT_EQ(NewFocus, &ring[c.to]);
  }
}

// ---- Esc ----

TEST_F(DialogTest, TwoEscapesInARowQuit) {
  Key(27, kScanEsc);
  EXPECT_FALSE(QuitRequested);
  EXPECT_EQ(LastKey, keys::kEsc);  // the first one is the caller's
  DialogPoll();                    // polls without a key keep the count
  Key(27, kScanEsc);
  EXPECT_TRUE(QuitRequested);
}

TEST_F(DialogTest, AnotherKeyOrAClickBetweenEscapesDoesNotQuit) {
  Key(27, kScanEsc);
  Key('a', kScanA);
  Key(27, kScanEsc);
  EXPECT_FALSE(QuitRequested);
  Click(600, 10);
  Key(27, kScanEsc);
  EXPECT_FALSE(QuitRequested);
  EXPECT_EQ(EscCount, 1);
}

TEST_F(DialogTest, HeldKeyIsOneEvent) {
  SetFocus(&items[0], &items[1]);
  Key('x', 0x2D);
  for (int k = 0; k < 3; ++k) h.machine->keyboard.Push('x', 0x2D);  // auto-repeat
  DialogPoll();
  EXPECT_EQ(edit.Text, "abcx");
  EXPECT_TRUE(h.machine->keyboard.Empty());
}

// ---- radio and check groups ----

TEST_F(DialogTest, RadioByMouseAndArrowsPassingOverDisabledItems) {
  Click(16 + 16 + 50, 40 + 8 + 32 + 5);
  EXPECT_EQ(items[2].Radio, &radios[2]);
  EXPECT_EQ(ChangedItem, &items[2]);
  EXPECT_EQ(FocusItem, &items[2]);
  EXPECT_TRUE(SpriteShown(Screen(), 10, 4, 80));

  radios[0].Enabled = false;
  Key(0, kScanDown);
  EXPECT_EQ(items[2].Radio, &radios[1]);
  EXPECT_EQ(ChangedItem, &items[2]);
  radios[2].Enabled = false;
  for (uint8_t scan : {kScanDown, kScanUp, kScanRight, kScanLeft}) {
    Key(0, scan);
    EXPECT_EQ(items[2].Radio, &radios[1]);
  }
  // A click on a disabled item changes nothing but reports the group.
  Click(16 + 16 + 50, 40 + 8 + 5);
  EXPECT_EQ(items[2].Radio, &radios[1]);
  EXPECT_EQ(ChangedItem, &items[2]);
}

TEST_F(DialogTest, CheckByMouseAndSpace) {
  Click(200 + 16 + 40, 40 + 8 + 16 + 3);
  EXPECT_TRUE(checks[1].Checked);
  EXPECT_EQ(items[3].Check, &checks[1]);
  EXPECT_EQ(FocusItem, &items[3]);
  EXPECT_EQ(ChangedItem, &items[3]);
  EXPECT_TRUE(SpriteShown(Screen(), 12, 27, 64));
  Key(' ', kScanSpace);
  EXPECT_FALSE(checks[1].Checked);
  EXPECT_TRUE(SpriteShown(Screen(), 13, 27, 64));
  Key(13, kScanEnter);
  EXPECT_TRUE(checks[1].Checked);
  // The marker moves over disabled items, which do not toggle.
  checks[2].Enabled = false;
  Key(0, kScanDown);
  EXPECT_EQ(items[3].Check, &checks[2]);
  Key(' ', kScanSpace);
  EXPECT_FALSE(checks[2].Checked);
  EXPECT_EQ(ChangedItem, &items[3]);
  Click(200 + 16 + 40, 40 + 8 + 32 + 3);
  EXPECT_FALSE(checks[2].Checked);
}

// ---- edit field ----

TEST_F(DialogTest, EditFieldKeys) {
  SetFocus(&items[0], &items[1]);
  struct {
    uint8_t ascii, scan;
    const char* text;
    uint8_t cursor;
  } steps[] = {
      {'d', 0x20, "abcd", 5},  {0, kScanHome, "abcd", 1}, {0, kScanDel, "bcd", 1},       {0, kScanRight, "bcd", 2},
      {'X', 0x2D, "bXcd", 3},  {0, kScanIns, "bXcd", 3},  {'Y', 0x15, "bXYd", 4},       {0, kScanIns, "bXYd", 4},
      {0, kScanEnd, "bXYd", 5}, {8, kScanBack, "bXY", 4}, {0, kScanDel, "bXY", 4},       {0, kScanLeft, "bXY", 3},
      {0, kScanUp, "bXY", 3},
  };
  for (const auto& s : steps) {
    Key(s.ascii, s.scan);
    EXPECT_EQ(edit.Text, s.text) << int(s.ascii) << "/" << int(s.scan);
    EXPECT_EQ(edit.Cursor, s.cursor) << int(s.ascii) << "/" << int(s.scan);
    EXPECT_EQ(edit.Column + 1, edit.Cursor);
  }
  EXPECT_EQ(ChangedItem, nullptr);
}

TEST_F(DialogTest, SpaceActivatesAFieldUnlessItTypesBlanks) {
  SetFocus(&items[0], &items[1]);
  Key(' ', kScanSpace);
  EXPECT_EQ(ChangedItem, &items[1]);
  EXPECT_EQ(edit.Text, "abc");
  items[1].Flags = SpaceTypes;
  Key(' ', kScanSpace);
  EXPECT_EQ(ChangedItem, nullptr);
  EXPECT_EQ(edit.Text, "abc ");
  Key(13, kScanEnter);
  EXPECT_EQ(ChangedItem, &items[1]);
}

TEST_F(DialogTest, ClickInAFieldPlacesTheCursor) {
  edit.Text = "abcdefgh";
  InitEdit(edit);
  Click(16 + 8 * 3 + 2, 305);
  EXPECT_EQ(FocusItem, &items[1]);
  EXPECT_EQ(edit.Column, 3);
  EXPECT_EQ(edit.Cursor, 4);
  // Past the end of the text: after the last character.
  Click(16 + 8 * 20, 305);
  EXPECT_EQ(edit.Column, 8);
  EXPECT_EQ(edit.Cursor, 9);
}

// ---- list box ----

struct DoubleClickCase {
  unsigned gap_ms;
  bool activates;
};
class DoubleClickTest : public DialogTest, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClickTest, SecondClickOnTheSelectedRowWithinTheWindow) {
  const int x = 400, y = 160 + 16 * 2 + 4;
  const machine::Nanos t0 = h.machine->clock.Now();
  Click(x, y);
  EXPECT_EQ(FocusItem, &items[4]);
  EXPECT_EQ(list.SelIndex, 2);
  EXPECT_EQ(ChangedItem, nullptr);
  Settle();
  h.machine->RunFor(t0 + GetParam().gap_ms * kMillisecond - h.machine->clock.Now());
  Click(x, y);
  EXPECT_EQ(ChangedItem, GetParam().activates ? &items[4] : nullptr);
  EXPECT_EQ(list.SelIndex, 2);
}

INSTANTIATE_TEST_SUITE_P(Gaps, DoubleClickTest, ::testing::Values(DoubleClickCase{200, true}, DoubleClickCase{400, false}));

TEST_F(DialogTest, UpOnTheFirstRowScrollsOnlyAScrolledList) {
  SetFocus(&items[0], &items[4]);
  auto before = Screen();
  Key(0, kScanUp);
  EXPECT_EQ(list.SelIndex, 0);
  EXPECT_EQ(Screen(), before);

  Key(0, kScanPgDn);  // top is entry 10
  EXPECT_EQ(list.SelIndex, 10);
  const double thumb = list.ThumbTop;
  Key(0, kScanUp);
  EXPECT_EQ(list.SelIndex, 9);
  EXPECT_EQ(list.SelRow, 0);
  EXPECT_EQ(list.Top, Nth(9));
  EXPECT_DOUBLE_EQ(list.ThumbTop, thumb - list.Step);
  auto s = Screen();
  EXPECT_TRUE(RowShows(s, 0, 9, 14));
  EXPECT_TRUE(RowShows(s, 1, 10, 9));
  EXPECT_TRUE(RowShows(s, 9, 18, 9));
}

TEST_F(DialogTest, DownOnTheLastRowScrolls) {
  SetFocus(&items[0], &items[4]);
  for (int k = 0; k < 10; ++k) Key(0, kScanDown);
  EXPECT_EQ(list.SelIndex, 10);
  EXPECT_EQ(list.SelRow, 9);
  EXPECT_EQ(list.Top, Nth(1));
  EXPECT_DOUBLE_EQ(list.ThumbTop, list.TrackTop + list.Step);
  auto s = Screen();
  EXPECT_TRUE(RowShows(s, 9, 10, 14));
  EXPECT_TRUE(RowShows(s, 8, 9, 9));
  EXPECT_TRUE(RowShows(s, 0, 1, 9));
}

TEST_F(DialogTest, ShortClickOnTheDownArrowScrollsOneRow) {
  OnRead([this](int n) {
    if (n == 1) h.machine->mouse.HostButtons(0);
  });
  h.machine->mouse.HostMove(list.BarX + 8, list.DownY + 7);
  h.machine->mouse.HostButtons(1);
  DialogPoll();
  EXPECT_EQ(list.SelIndex, 1);
  EXPECT_EQ(list.SelRow, 0);
  EXPECT_EQ(list.Top, Nth(1));
  auto s = Screen();
  EXPECT_TRUE(RowShows(s, 0, 1, 14));
  EXPECT_TRUE(RowShows(s, 9, 10, 9));
  EXPECT_TRUE(ArrowShows(s, 31, list.DownY));
}

TEST_F(DialogTest, HeldDownArrowRepeatsAfterTheDelay) {
  BuildScreen(200);
  Delay(10);  // returns just after a timer tick: the arrow's delay is a whole tick
  bool pressed_shown = false;
  unsigned rows_during_delay = 99, rows_after_delay = 0;
  h.machine->clock.ScheduleIn(30 * kMillisecond, [&] {
    pressed_shown = ArrowShows(Screen(), 32, list.DownY);
    rows_during_delay = list.SelIndex;
  });
  h.machine->clock.ScheduleIn(80 * kMillisecond, [&] { rows_after_delay = list.SelIndex; });
  Click(list.BarX + 8, list.DownY + 7, 500 * kMillisecond);
  EXPECT_TRUE(pressed_shown);
  EXPECT_EQ(rows_during_delay, 0u);
  EXPECT_GE(rows_after_delay, 2u);
  EXPECT_GT(list.SelIndex, rows_after_delay);
  EXPECT_EQ(list.SelRow, 0);
  auto s = Screen();
  EXPECT_TRUE(ArrowShows(s, 31, list.DownY));
  EXPECT_TRUE(RowShows(s, 0, list.SelIndex, 14));
  EXPECT_TRUE(RowShows(s, 9, list.SelIndex + 9u, 9));
}

TEST_F(DialogTest, HeldDownArrowStopsWithTheLastEntryInTheBottomRow) {
  Click(list.BarX + 8, list.DownY + 7, 3000 * kMillisecond);
  EXPECT_EQ(list.Top, Nth(30));
  EXPECT_EQ(list.SelIndex, 30);
  EXPECT_EQ(list.ThumbBottom, list.DownY - 1);
  auto s = Screen();
  EXPECT_TRUE(RowShows(s, 9, 39, 9));
  EXPECT_TRUE(RowShows(s, 0, 30, 14));
}

TEST_F(DialogTest, ThumbDraggedToTheBottomShowsTheLastPageAfterRelease) {
  bool rows_kept_during_drag = false;
  OnRead([this, &rows_kept_during_drag](int n) {
    if (n == 2) h.machine->mouse.HostMove(list.BarX + 8, 470);
    if (n == 6) {
      rows_kept_during_drag = RowShows(Screen(), 0, 0, 14) && list.Top == Nth(30);
      h.machine->mouse.HostButtons(0);
    }
  });
  h.machine->mouse.HostMove(list.BarX + 8, int(list.ThumbTop) + 3);
  h.machine->mouse.HostButtons(1);
  DialogPoll();
  EXPECT_TRUE(rows_kept_during_drag);
  EXPECT_EQ(list.ThumbBottom, list.DownY - 1);
  EXPECT_EQ(list.Top, Nth(30));
  EXPECT_EQ(list.SelIndex, 30);
  EXPECT_EQ(list.Selected, Nth(30));
  auto s = Screen();
  EXPECT_TRUE(RowShows(s, 0, 30, 14));
  EXPECT_TRUE(RowShows(s, 9, 39, 9));
}

TEST_F(DialogTest, ThumbOfAShortListCannotBeDragged) {
  BuildScreen(6);
  EXPECT_EQ(list.ThumbHeight, list.TrackLen);
  OnRead([this](int n) {
    if (n == 1) h.machine->mouse.HostButtons(0);
  });
  h.machine->mouse.HostMove(list.BarX + 8, list.TrackTop + 60);
  h.machine->mouse.HostButtons(1);
  DialogPoll();
  EXPECT_EQ(reads_, 1);  // no drag loop
  EXPECT_EQ(list.ThumbTop, list.TrackTop);
  EXPECT_EQ(list.SelIndex, 0);
}

TEST_F(DialogTest, ClicksOnTheTrackPage) {
  Click(list.BarX + 8, list.DownY - 5);
  EXPECT_EQ(FocusItem, &items[4]);
  EXPECT_EQ(list.Top, Nth(10));
  EXPECT_EQ(list.SelIndex, 10);
  Click(list.BarX + 8, list.TrackTop + 1);
  EXPECT_EQ(list.Top, list.First);
  EXPECT_EQ(list.SelIndex, 9);
  EXPECT_EQ(list.SelRow, 9);
}

}  // namespace
