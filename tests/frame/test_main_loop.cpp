// The main loop on the built main screen: quitting, command dispatch, the
// information box, autostart, and the rules between the main-screen items.
#include "frame/main_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "state/settings_state.h"
#include "copy/copy_command.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "fdc/fdc_driver.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "support/harness.h"
#include "platform/interrupts.h"
#include "platform/memory.h"
#include "support/screen_setup.h"
#include "screens/data_file.h"
#include "screens/main_screen.h"
#include "store/memory_manager.h"

using machine::kMillisecond;
using testing_support::ProgramHarness;
using namespace trevilon;

namespace {

constexpr int kW = 640, kH = 480;

struct Key {
  uint8_t ascii, scan;
};
constexpr Key kEnter{13, 0x1C}, kEscape{27, 0x01}, kSpace{' ', 0x39}, kF1{0, 0x3B};
constexpr Key kUp{0, 0x48}, kDown{0, 0x50}, kRight{0, 0x4D}, kLetterX{'x', 0x2D};

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::OpenTestScreen();
    SaveInterruptVectors();
    InstallHooks();
    DriveType[0] = DriveType[1] = 6;
    Settings.LayoutChoice = 1;
    Settings.TargetFormatChoice = 1;
  }
  void TearDown() override {
    RestoreInterruptVectors();
  }

  void Build() { BuildMainScreen(); }

  // One key every 100 ms from `start_ms`, so that each is its own event.
  void KeysFrom(uint64_t start_ms, std::vector<Key> ks) {
    for (size_t i = 0; i < ks.size(); ++i) {
      Key k = ks[i];
      h.machine->clock.ScheduleIn((start_ms + 100 * i) * kMillisecond,
                                  [this, k] { h.machine->keyboard.Push(k.ascii, k.scan); });
    }
  }
  // Ends the loop after everything else: two Escapes.
  void QuitFrom(uint64_t start_ms) { KeysFrom(start_ms, {kEscape, kEscape}); }
  uint64_t NowMs() const { return h.machine->clock.Now() / kMillisecond; }

  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h.machine->vga.RenderIndexed(px.data());
    return px;
  }
  static int At(const std::vector<uint8_t>& s, int x, int y) { return s[size_t(y) * kW + size_t(x)]; }
  static bool TextShown(const std::vector<uint8_t>& s, int x, int y, const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i)
      for (int row = 0; row < 16; ++row) {
        uint8_t bits = platform::Peek8(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + uint8_t(t[i]) * 16 + row));
        for (int c = 0; c < 8; ++c)
          if (At(s, x + 8 * int(i) + c, y + row) != ((bits & (0x80 >> c)) ? 0 : 9)) return false;
      }
    return true;
  }
  static bool SameBox(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (int y = 128; y <= 358; ++y)
      for (int x = 160; x <= 479; ++x)
        if (At(a, x, y) != At(b, x, y)) return false;
    return true;
  }

  ProgramHarness h;
};

TEST_F(MainLoopTest, TwoEscapesQuit) {
  Build();
  QuitFrom(100);
  MainLoop();
  EXPECT_TRUE(QuitRequested);
  EXPECT_GE(NowMs(), 200u);
}

// The program waiting on its main screen for virtual minutes: the clock's
// tables stay as small as what is pending.
TEST_F(MainLoopTest, WaitingOnTheMainScreenKeepsTheClockSmall) {
  Build();
  size_t most = 0;
  uint64_t samples = 0;
  h.machine->on_idle = [&] {
    most = std::max(most, h.machine->clock.TableEntries());
    ++samples;
  };
  QuitFrom(10 * 60 * 1000);
  MainLoop();
  h.machine->on_idle = nullptr;
  EXPECT_TRUE(QuitRequested);
  EXPECT_GE(NowMs(), 10u * 60 * 1000);
  EXPECT_GT(samples, 1000u);
  EXPECT_LE(most, 16u);
}

TEST_F(MainLoopTest, EscapeKeyEscapeDoesNotQuit) {
  Build();
  KeysFrom(100, {kEscape, kLetterX, kEscape});
  bool quit_before_last = true;
  h.machine->clock.ScheduleIn(800 * kMillisecond, [&] { quit_before_last = QuitRequested; });
  KeysFrom(1000, {kEscape});
  MainLoop();
  EXPECT_FALSE(quit_before_last);
  EXPECT_GE(NowMs(), 1000u);
}

TEST_F(MainLoopTest, QuitButtonEndsTheLoop) {
  Build();
  KeysFrom(100, {kRight, kEnter});
  MainLoop();
  EXPECT_EQ(MainButtons.Button->Id, mainbutton::kQuit);
  EXPECT_GE(NowMs(), 200u);
  EXPECT_EQ(EscCount, 0);
}

TEST_F(MainLoopTest, F1ShowsTheInformationBoxUntilAKey) {
  Build();
  const std::vector<uint8_t> before = Screen();
  std::vector<uint8_t> open_early, open_late;
  KeysFrom(100, {kF1});
  h.machine->clock.ScheduleIn(400 * kMillisecond, [&] { open_early = Screen(); });
  h.machine->clock.ScheduleIn(2900 * kMillisecond, [&] { open_late = Screen(); });
  KeysFrom(3000, {kEnter});
  QuitFrom(3500);
  MainLoop();
  ASSERT_FALSE(open_early.empty());
  ASSERT_FALSE(open_late.empty());
  EXPECT_TRUE(TextShown(open_early, 336, 192, "Trevilon 2.0"));
  EXPECT_TRUE(TextShown(open_late, 336, 192, "Trevilon 2.0"));  // still waiting for the key
  // The package's version under the program's revision.
  EXPECT_TRUE(TextShown(open_early, 336, 212, "Package " TREVILON_PACKAGE_VERSION));
  EXPECT_TRUE(TextShown(open_late, 336, 212, "Package " TREVILON_PACKAGE_VERSION));
  EXPECT_TRUE(SameBox(Screen(), before));
  EXPECT_GE(NowMs(), 3600u);
}

TEST_F(MainLoopTest, AKeyDuringTheInfoBoxAnimationDoesNotCloseIt) {
  Build();
  const uint64_t t0 = NowMs();
  KeysFrom(200, {kEnter});
  KeysFrom(1500, {kEnter});
  InfoBox();
  EXPECT_GE(NowMs() - t0, 1500u);
  EXPECT_LT(NowMs() - t0, 1700u);
  EXPECT_EQ(LastKey, 0);
}

// The copy wrapper resets the series counters and the abort flag before the
// copy command; the copy itself is tested with the copy command.
TEST_F(MainLoopTest, AutostartCopyPressesTheCopyButtonResetsTheSeriesAndEnds) {
  Build();
  AutostartMode = kAutostartCopy;
  SourceNumber = TargetNumber = CopyCount = 5;
  UserAbort = 1;
  // The copy asks for the source disk; Escape there cancels it.
  KeysFrom(2000, {kEscape});
  MainLoop();
  EXPECT_TRUE(QuitRequested);
  EXPECT_EQ(LastError, kErrorCancelled);
  EXPECT_EQ(MainButtons.Button->Id, mainbutton::kCopy);
  EXPECT_EQ(SourceNumber, 0);
  EXPECT_EQ(TargetNumber, 0);
  EXPECT_EQ(CopyCount, 0);
  EXPECT_EQ(UserAbort, 0);
}

TEST_F(MainLoopTest, AutostartFormatPressesTheFormatButtonAndEnds) {
  Build();
  AutostartMode = kAutostartFormat;
  SourceNumber = 5;
  KeysFrom(100, {kEscape});  // the format's disk prompt: cancelled
  MainLoop();
  EXPECT_TRUE(QuitRequested);
  EXPECT_EQ(MainButtons.Button->Id, mainbutton::kFormat);
  EXPECT_EQ(SourceNumber, 5);  // the copy did not run
}

struct OptionCase {
  uint8_t toggled;
  std::vector<uint8_t> checked_before;
  std::vector<uint8_t> checked_after;
};

TEST_F(MainLoopTest, CopyOptionsFollowEachOther) {
  const OptionCase cases[] = {
      {1, {}, {1, 2}},
      {2, {1, 2}, {}},
      {3, {3, 5}, {}},
      {5, {}, {3, 5}},
      {4, {}, {4}},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(int(c.toggled));
    Build();
    QuitRequested = false;
    for (auto& k : MainScreen.OptionChecks) k.Checked = false;
    for (uint8_t id : c.checked_before) MainScreen.OptionChecks[id - 1].Checked = true;
    OptionsGroup.Check = &MainScreen.OptionChecks[c.toggled - 1];
    SetFocus(FocusItem, &OptionsGroup);
    KeysFrom(100, {kSpace});
    QuitFrom(300);
    MainLoop();
    for (uint8_t id = 1; id <= 11; ++id) {
      bool want = std::find(c.checked_after.begin(), c.checked_after.end(), id) != c.checked_after.end();
      EXPECT_EQ(MainScreen.OptionChecks[id - 1].Checked, want) << int(id);
    }
  }
}

TEST_F(MainLoopTest, ExtraSectorLayoutDisablesThreeOptionsAndKeepsThem) {
  Build();
  SkewFormatCheck.Checked = true;
  SetFocus(FocusItem, &LayoutGroup);
  bool disabled_while_extra = false;
  uint8_t layout_while_extra = 0;
  KeysFrom(100, {kDown});
  h.machine->clock.ScheduleIn(250 * kMillisecond, [&] {
    disabled_while_extra = !SkewFormatCheck.Enabled && !UsedCylindersOnly.Enabled && !ConvertToFormat.Enabled;
    layout_while_extra = LayoutKind;
  });
  KeysFrom(400, {kUp});
  QuitFrom(600);
  MainLoop();
  EXPECT_TRUE(disabled_while_extra);
  EXPECT_EQ(layout_while_extra, kLayoutExtraSector);
  EXPECT_EQ(LayoutKind, kLayoutNormal);
  EXPECT_TRUE(SkewFormatCheck.Enabled && UsedCylindersOnly.Enabled && ConvertToFormat.Enabled);
  EXPECT_TRUE(SkewFormatCheck.Checked);
}

TEST_F(MainLoopTest, ImageFileSourceMovesIntoTheNameFieldAndEnterToTheCopyButton) {
  Build();
  SourceNumber = 5;
  SetFocus(FocusItem, &SourceGroup);
  DialogItem* focus_in_field = nullptr;
  uint8_t drive_then = 0;
  KeysFrom(100, {kDown, kDown});
  h.machine->clock.ScheduleIn(350 * kMillisecond, [&] {
    focus_in_field = FocusItem;
    drive_then = SourceDrive;
  });
  KeysFrom(400, {kEnter});
  QuitFrom(600);
  MainLoop();
  EXPECT_EQ(focus_in_field, &SourceFileEdit);
  EXPECT_EQ(drive_then, 2);
  EXPECT_EQ(FocusItem, &MainButtons);
  EXPECT_EQ(MainButtons.Button->Id, mainbutton::kCopy);
  EXPECT_EQ(SourceNumber, 5);  // Enter there does not start the copy
}

TEST_F(MainLoopTest, UpInTheTargetNameFieldSelectsTheDriveAbove) {
  for (uint8_t type_b : {uint8_t(6), uint8_t(0)}) {
    SCOPED_TRACE(int(type_b));
    DriveType[1] = type_b;
    TargetDrive = 2;
    Build();
    QuitRequested = false;
    SetFocus(FocusItem, &TargetFileEdit);
    KeysFrom(100, {kUp});
    QuitFrom(300);
    MainLoop();
    EXPECT_EQ(FocusItem, &TargetGroup);
    EXPECT_EQ(TargetDrive, type_b != 0 ? 1 : 0);
    EXPECT_EQ(TargetGroup.Radio->Id, TargetDrive + 1);
  }
}

}  // namespace
