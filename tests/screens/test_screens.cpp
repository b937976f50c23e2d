// The main and format screens on the virtual PC with the shipped artwork,
// language and settings files: progress bars, digits and lamps, drive
// pictures, the message window, and the rules that grey radio and check items.
#include "screens/screens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "config/settings_file.h"
#include "state/geometry_state.h"
#include "fdc/fdc_driver.h"
#include "fdc/track_ops.h"
#include "state/format_state.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/drive_bay.h"
#include "support/harness.h"
#include "host/png_writer.h"
#include "platform/memory.h"
#include "screens/data_file.h"
#include "store/memory_manager.h"

using testing_support::ProgramHarness;
using testing_support::TempDir;
using namespace trevilon;
namespace fs = std::filesystem;

namespace {

constexpr int kW = 640, kH = 480;

void ResetScreens() {
  MainScreen = MainScreenState{};
  FormatScreen = FormatScreenState{};
  Progress = ProgressState{};
  DialogLayouts = DialogLayoutState{};
  Dialog = DialogState{};
  Settings = SettingsState{};
  ResetLanguageState();
  TrackOps.DrawProgressHook = nullptr;
  TrackOps.ShowCylinderHeadHook = nullptr;
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreens();
    fs::copy_file(TREVILON_BINARY_DIR "/assets/trevilon.dat", dir.path + "/trevilon.dat");
    fs::copy_file(TREVILON_SOURCE_DIR "/assets/TREVILON.LNG", dir.path + "/TREVILON.LNG");
    fs::copy_file(TREVILON_SOURCE_DIR "/assets/TREVILON.INI", dir.path + "/TREVILON.INI");
    machine::MachineConfig c;
    c.dos.mounts = {{'C', dir.path}};
    h = std::make_unique<ProgramHarness>(c);
    ResetScreens();
    ProgramDir = "C:\\";
    auto code = h->Run([] {
      AllocateBuffers();
      SwapTrackBuffers();
      ConfigReader.FileBufferSegment = DmaBuffer;
      SetBuiltInMessages();
      LanguageFileName = "C:\\TREVILON.LNG";
      SettingsFileName = "C:\\TREVILON.INI";
      ASSERT_EQ(LoadLanguageFile(), ConfigOk);
      ASSERT_EQ(LoadSettingsFile(), ConfigOk);
      GetRomFont();
      LoadDataFile();
      SetScreenBlank(0);
    });
    ASSERT_FALSE(code.has_value());
    DriveType[0] = 6;
    DriveType[1] = 6;
    DriveType[2] = 8;
  }
  void TearDown() override { ResetScreens(); }

  std::vector<uint8_t> Screen() const {
    std::vector<uint8_t> px(kW * kH);
    h->machine->vga.RenderIndexed(px.data());
    return px;
  }
  int At(int x, int y) const { return Screen()[size_t(y * kW + x)]; }
  // Pixel of the unpacked sprite sheet (planar lines of 320 bytes).
  static int SheetPixel(int x, int line) {
    int c = 0;
    for (int plane = 0; plane < 4; ++plane) {
      uint32_t o = uint32_t(line) * kPlanarLine + uint32_t(plane) * 80 + uint32_t(x / 8);
      uint16_t seg = SpriteSheet[0];
      if (o >= kChunkBytes) {
        o -= kChunkBytes;
        seg = SpriteSheet[1];
      }
      if (platform::Peek8(seg, uint16_t(o)) & (0x80 >> (x % 8))) c |= 1 << plane;
    }
    return c;
  }
  // Whether the screen at (x, y) shows the w x hgt sheet area at (sx, sline).
  ::testing::AssertionResult ShowsSheet(int x, int y, int sx, int sline, int w, int hgt) const {
    const auto s = Screen();
    for (int r = 0; r < hgt; ++r)
      for (int k = 0; k < w; ++k)
        if (s[size_t((y + r) * kW + x + k)] != SheetPixel(sx + k, sline + r))
          return ::testing::AssertionFailure() << "differs at " << x + k << "," << y + r;
    return ::testing::AssertionSuccess();
  }
  // One key after a poll that found none, so that it is a fresh press.
  void Key(uint8_t ascii, uint8_t scan) {
    if (LastKey != 0) DialogPoll();
    h->machine->keyboard.Push(ascii, scan);
    DialogPoll();
  }
  void Build() {
    auto code = h->Run([] { BuildMainScreen(); });
    ASSERT_FALSE(code.has_value());
  }

  TempDir dir;
  std::unique_ptr<ProgramHarness> h;
};

// ---- progress bars ----

struct ProgressCase {
  uint16_t total;
  std::vector<uint16_t> steps;
  std::vector<uint16_t> lengths;
};

class ProgressBarTest : public ScreensTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressBarTest, GrowsInIntegerStepsAndPaintsOnlyTheNewPart) {
  const ProgressCase& pc = GetParam();
  for (uint8_t side : {0, 1}) {
    const int base = side ? 416 : 24;
    ClearProgress(0);
    const auto pristine = Screen();
    uint16_t previous = 0;
    for (size_t k = 0; k < pc.steps.size(); ++k) {
      // A new colour per step shows which part each call painted.
      const uint8_t colour = uint8_t(k % 2 ? 14 : 12);
      DrawProgress(side, pc.steps[k], pc.total, colour);
      EXPECT_EQ(Progress.ProgressCount, pc.lengths[k]);
      for (int y : {203, 212}) {
        if (pc.lengths[k] > previous) {
          EXPECT_EQ(At(base + previous, y), colour);
          EXPECT_EQ(At(base + pc.lengths[k] - 1, y), colour);
        }
        if (previous > 0) {
          EXPECT_EQ(At(base + previous - 1, y), k % 2 ? 12 : 14) << "old part repainted";
        }
        if (pc.lengths[k] < 200) {
          EXPECT_EQ(At(base + pc.lengths[k], y), 9);
        }
      }
      EXPECT_EQ(At(base + 1, 213), pristine[213 * kW + base + 1]) << "bar spills below line 212";
      EXPECT_EQ(At(base + 1, 202), pristine[202 * kW + base + 1]) << "bar spills above line 203";
      previous = pc.lengths[k];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Totals, ProgressBarTest,
                         ::testing::Values(ProgressCase{80, {0, 1, 2, 79}, {2, 5, 7, 200}},
                                           ProgressCase{40, {0, 1, 39}, {5, 10, 200}},
                                           ProgressCase{83, {0, 41, 82}, {2, 101, 200}}));

TEST_F(ScreensTest, ClearProgressOneKeepsTheSourceBar) {
  DrawProgress(0, 79, 80, 14);
  ClearProgress(0);
  DrawProgress(0, 39, 80, 14);
  ClearProgress(1);
  EXPECT_EQ(Progress.ProgressCount, 0);
  DrawProgress(1, 79, 80, 14);
  EXPECT_EQ(At(24, 205), 14);
  EXPECT_EQ(At(123, 205), 14);
  EXPECT_EQ(At(124, 205), 9);
  EXPECT_EQ(At(615, 205), 14);
  ClearProgress(0);
  EXPECT_EQ(At(24, 205), 9);
  EXPECT_EQ(At(615, 205), 9);
}

// ---- digits, lamps, drive pictures ----

constexpr int kDigitSheetX = 448, kDigitSheetLine = 49;

TEST_F(ScreensTest, CylinderDigitsAndLamps) {
  struct Case {
    uint8_t side, cylinder;
    int x;
  };
  for (const Case c : {Case{0, 7, 32}, Case{1, 7, 424}, Case{0, 79, 32}, Case{1, 40, 424}}) {
    ShowCylinderHead(c.side, c.cylinder, 0);
    EXPECT_TRUE(ShowsSheet(c.x, 118, kDigitSheetX + 16 * (c.cylinder / 10), kDigitSheetLine, 16, 29)) << int(c.cylinder);
    EXPECT_TRUE(ShowsSheet(c.x + 24, 118, kDigitSheetX + 16 * (c.cylinder % 10), kDigitSheetLine, 16, 29));
    const int lamp0 = c.side ? 441 : 49;
    for (int y = 144; y <= 146; ++y)
      for (int x = 0; x < 3; ++x) {
        EXPECT_EQ(At(lamp0 + x, y), 6);
        EXPECT_EQ(At(lamp0 + 24 + x, y), 1);
      }
  }
}

// A pass redraws only the digit and lamps that change; whatever covers them
// (a drive picture, a new pass) has them all drawn again.
TEST_F(ScreensTest, DigitsAndLampsFollowAPassAndComeBackAfterWhatCoversThem) {
  auto shows = [&](uint8_t cylinder, uint8_t head) {
    return ShowsSheet(32, 118, kDigitSheetX + 16 * (cylinder / 10), kDigitSheetLine, 16, 29) &&
           ShowsSheet(56, 118, kDigitSheetX + 16 * (cylinder % 10), kDigitSheetLine, 16, 29) &&
           At(50, 145) == (head == 0 ? 6 : 1) && At(74, 145) == (head == 0 ? 1 : 6);
  };
  for (uint8_t c = 0; c < 23; ++c) {
    ShowCylinderHead(0, c, 0);
    EXPECT_TRUE(shows(c, 0)) << int(c);
    ShowCylinderHead(0, c, 1);
    EXPECT_TRUE(shows(c, 1)) << int(c);
  }
  ShowCylinderHead(0, 3, 0);  // a new pass from the start
  EXPECT_TRUE(shows(3, 0));
  DriveType[0] = 4;
  for (int cover = 0; cover < 3; ++cover) {
    ShowCylinderHead(0, 7, 0);
    if (cover == 0) DrawDrivePicture(0, false, 0);  // the empty bay
    if (cover == 1) {
      FillRect(32, 118, 80, 147, 11);
      ClearProgress(0);
    }
    if (cover == 2) {
      FillRect(73, 144, 76, 147, 11);
      DrawDrivePicture(0, true, 0);
    }
    ShowCylinderHead(0, 7, 0);
    EXPECT_TRUE(shows(7, 0)) << cover;
  }
}

TEST_F(ScreensTest, HeadOneSwapsTheLampsAndLeavesTheDigits) {
  ShowCylinderHead(0, 7, 0);
  FillRect(32, 118, 72, 147, 11);  // marks the digits
  ShowCylinderHead(0, 12, 1);
  EXPECT_EQ(At(32, 118), 11);
  EXPECT_EQ(At(71, 140), 11);
  EXPECT_EQ(At(49, 144), 1);
  EXPECT_EQ(At(75, 146), 6);
  EXPECT_EQ(At(52, 145), 11) << "lamps are 3 pixels wide";
}

TEST_F(ScreensTest, DrivePictureByDriveType) {
  struct Case {
    uint8_t type;
    int idle_sheet_x, idle_sheet_line;  // 0 line -1: nothing
  };
  // Idle pictures: 3.5-inch at sheet (160, 0), 5.25-inch (160, 50), image (160, 100).
  for (const Case c : {Case{4, 160, 0}, Case{6, 160, 0}, Case{7, 160, 0}, Case{3, 160, 50}, Case{5, 160, 50},
                       Case{8, 160, 100}, Case{0, 0, -1}, Case{2, 0, -1}}) {
    DriveType[1] = c.type;
    FillRect(416, 110, 624, 159, 11);
    DrawDrivePicture(1, false, 1);
    EXPECT_TRUE(ShowsSheet(416, 110, 560, 0, 48, 49)) << "empty bay, type " << int(c.type);
    if (c.idle_sheet_line < 0) {
      EXPECT_EQ(At(464, 110), 11) << int(c.type);
      EXPECT_EQ(At(623, 158), 11);
    } else {
      EXPECT_TRUE(ShowsSheet(464, 110, c.idle_sheet_x, c.idle_sheet_line, 160, 49)) << int(c.type);
      // Busy: the other half of the sheet row, the bay stays as it is.
      FillRect(416, 110, 464, 159, 11);
      DrawDrivePicture(1, true, 1);
      EXPECT_TRUE(ShowsSheet(464, 110, 0, c.idle_sheet_line, 160, 49)) << int(c.type);
      EXPECT_EQ(At(416, 110), 11);
    }
  }
  DriveType[0] = 5;
  DrawDrivePicture(0, false, 0);
  EXPECT_TRUE(ShowsSheet(24, 110, 560, 0, 48, 49));
  EXPECT_TRUE(ShowsSheet(72, 110, 160, 50, 160, 49));
}

// ---- message window ----

TEST_F(ScreensTest, MessageWindowRestoresExactlyWhatWasUnderIt) {
  Build();
  // Something under every edge of the box.
  DrawText(150, 130, 14, 1, "under the top left corner");
  DrawText(300, 350, 0, 12, "and the bottom edge");
  const auto before = Screen();
  OpenMessageWindow();
  const auto open = Screen();
  EXPECT_EQ(open[size_t(200 * kW + 300)], 9) << "the box is filled";
  EXPECT_NE(open, before);
  // Nothing outside the box changes.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (x < 160 || x > 479 || y < 128 || y > 358) {
        ASSERT_EQ(open[size_t(y * kW + x)], before[size_t(y * kW + x)]) << x << "," << y;
      }
  // Header halves.
  EXPECT_TRUE(ShowsSheet(200, 140, 0, 150, 112, 35));
  EXPECT_TRUE(ShowsSheet(328, 140, 0, 185, 112, 35));
  DrawText(200, 250, 0, 9, "a message");
  CloseMessageWindow();
  EXPECT_EQ(Screen(), before);
}

// ---- main screen ----

TEST_F(ScreensTest, BuildLinksTheRingAndPresetsFromTheSettings) {
  Settings.LayoutChoice = 1;
  Settings.TargetFormatChoice = 3;
  Settings.CopyOptions = {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  SourceDrive = 2;
  TargetDrive = 1;
  Settings.SourceFileText = "C:\\IMAGES\\DISK??.IMG";
  Build();
  const std::vector<DialogItem*> ring = {&LayoutGroup,       &SourceGroup, &SourceFileEdit, &OptionsGroup,
                                         &MainButtons,       &TargetFormatGroup, &TargetGroup, &TargetFileEdit};
  for (size_t k = 0; k < ring.size(); ++k) {
    EXPECT_EQ(ring[k]->Next, ring[(k + 1) % ring.size()]);
    EXPECT_EQ(ring[k]->Prev, ring[(k + ring.size() - 1) % ring.size()]);
  }
  EXPECT_EQ(FocusItem, &MainButtons);
  EXPECT_EQ(MainButtons.Button->Id, 1);
  EXPECT_EQ(SourceGroup.Radio->Id, 3);
  EXPECT_EQ(TargetGroup.Radio->Id, 2);
  EXPECT_EQ(TargetFormatGroup.Radio->Id, 1) << "no conversion: only 'as source'";
  EXPECT_EQ(OptionsGroup.Check, &NewSourceEachCopy);
  EXPECT_TRUE(RepeatCopy.Checked);
  EXPECT_TRUE(VerifyWrites.Checked);
  EXPECT_FALSE(ConvertToFormat.Checked);
  EXPECT_EQ(MainScreen.SourceEditRec.Text, "C:\\IMAGES\\DISK??.IMG");
  EXPECT_EQ(SourceFileEdit.Edit, &MainScreen.SourceEditRec);
  EXPECT_EQ(MainScreen.SourceEditRec.Cursor, MainScreen.SourceEditRec.Text.size() + 1);
  EXPECT_EQ(TrackOps.DrawProgressHook, &DrawProgress);
  EXPECT_EQ(TrackOps.ShowCylinderHeadHook, &ShowCylinderHead);
  // Captions from the language file, shared keys on both screens.
  EXPECT_EQ(CaptionText(MainScreen.Buttons[0].Caption), FarText(LanguageSlot(61)));
  EXPECT_FALSE(CaptionText(MainScreen.Buttons[0].Caption).empty());
  EXPECT_EQ(MainScreen.TargetFormatRadios[1].Caption, FormatScreen.SizeRadios[0].Caption);
  EXPECT_EQ(MainScreen.TargetRadios[1].Caption, FormatScreen.DriveRadios[1].Caption);
  // The screen shows the selected image-file radio of the source group.
  EXPECT_TRUE(ShowsSheet(16 + 72, 376 + 42, 320, 0, 16, 14));
  EXPECT_TRUE(ShowsSheet(16 + 72, 376 + 10, 336, 0, 16, 14));
}

struct RuleCase {
  const char* name;
  uint8_t layout;
  std::array<uint8_t, 11> options;
  std::array<bool, 11> checked;
};

class OptionRulesTest : public ScreensTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(OptionRulesTest, LinkApplies) {
  const RuleCase& c = GetParam();
  Settings.LayoutChoice = c.layout;
  Settings.TargetFormatChoice = 4;
  Settings.CopyOptions = c.options;
  Build();
  for (size_t k = 0; k < 11; ++k) EXPECT_EQ(MainScreen.OptionChecks[k].Checked, c.checked[k]) << "check " << k + 1;
  const bool extra = c.layout == 2;
  for (size_t k = 0; k < 11; ++k)
    EXPECT_EQ(MainScreen.OptionChecks[k].Enabled, !(extra && (k == 2 || k == 4 || k == 9))) << "check " << k + 1;
  if (extra) {
    EXPECT_EQ(TargetFormatGroup.Radio->Id, 1);
  }
  EXPECT_EQ(LayoutKind, c.layout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionRulesTest,
    ::testing::Values(
        RuleCase{"NewSourceImpliesRepeat", 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        RuleCase{"RepeatAlone", 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        RuleCase{"ConvertImpliesUsed", 1, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}},
        RuleCase{"UsedAlone", 1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
        RuleCase{"ExtraSectorGreys", 2, {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1}, {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreensTest, ExtraSectorOptionsCannotBeToggledAndLookGrey) {
  Settings.LayoutChoice = 2;
  Build();
  FocusItem = &OptionsGroup;
  for (CheckRec* c : {&UsedCylindersOnly, &ConvertToFormat, &SkewFormatCheck, &VerifyWrites}) {
    OptionsGroup.Check = c;
    const bool was = c->Checked;
    Key(' ', 0x39);
    EXPECT_EQ(c->Checked, c == &VerifyWrites ? !was : was) << int(c->Id);
  }
  // Greyed captions are drawn in colour 4, the others in colour 0.
  auto caption_colours = [&](const CheckRec& c) {
    std::set<int> seen;
    const int x0 = OptionsGroup.X + c.X + 24, y0 = OptionsGroup.Y + c.Y;
    for (int y = y0; y < y0 + 16; ++y)
      for (int x = x0; x < x0 + 8 * 6; ++x) seen.insert(At(x, y));
    return seen;
  };
  HideMouse();
  DrawCheck(OptionsGroup, ConvertToFormat);
  DrawCheck(OptionsGroup, VerifyWrites);
  ShowMouse();
  EXPECT_TRUE(caption_colours(ConvertToFormat).count(4));
  EXPECT_FALSE(caption_colours(ConvertToFormat).count(0));
  EXPECT_TRUE(caption_colours(VerifyWrites).count(0));
}

struct TargetFormatCase {
  const char* name;
  uint8_t target_type;
  uint8_t selected;  // TargetFormatGroup id before
  std::array<bool, 6> enabled;
  uint8_t selected_after;
};

class TargetFormatTest : public ScreensTest, public ::testing::WithParamInterface<TargetFormatCase> {};

TEST_P(TargetFormatTest, AvailabilityFollowsTheTargetDrive) {
  const TargetFormatCase& c = GetParam();
  Settings.CopyOptions[4] = 1;  // conversion on
  Settings.LayoutChoice = 1;
  TargetDrive = 1;
  DriveType[1] = c.target_type;
  Build();
  TargetFormatGroup.Radio = &MainScreen.TargetFormatRadios[c.selected - 1];
  DrawSourceGroups();
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(MainScreen.TargetFormatRadios[k].Enabled, c.enabled[k]) << "item " << k + 1;
  EXPECT_EQ(TargetFormatGroup.Radio->Id, c.selected_after);
  EXPECT_EQ(MainScreen.LayoutRadios[1].Enabled, c.selected_after == 1);
  // Only the selected radio is drawn selected.
  for (size_t k = 0; k < 6; ++k) {
    const int sheet_x = k + 1 == c.selected_after ? 320 : 336;
    EXPECT_TRUE(ShowsSheet((401 + 72) / 8 * 8, 264 + MainScreen.TargetFormatRadios[k].Y, sheet_x, 0, 16, 14)) << "item " << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetFormatTest,
                         ::testing::Values(TargetFormatCase{"Type4From144", 4, 3, {1, 0, 0, 0, 1, 1}, 5},
                                           TargetFormatCase{"Type4From288", 4, 2, {1, 0, 0, 0, 1, 1}, 5},
                                           TargetFormatCase{"Type3From720", 3, 5, {1, 0, 0, 0, 0, 1}, 6},
                                           TargetFormatCase{"Type6Keeps12", 6, 4, {1, 0, 1, 1, 1, 1}, 4},
                                           TargetFormatCase{"Type7All", 7, 2, {1, 1, 1, 1, 1, 1}, 2},
                                           TargetFormatCase{"ImageNo288", 8, 2, {1, 0, 1, 1, 1, 1}, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreensTest, WithoutConversionOnlyAsSourceAndExtraSectorFollowsIt) {
  Settings.LayoutChoice = 1;
  Settings.TargetFormatChoice = 3;
  Build();
  for (size_t k = 1; k < 6; ++k) EXPECT_FALSE(MainScreen.TargetFormatRadios[k].Enabled);
  EXPECT_EQ(TargetFormatGroup.Radio->Id, 1);
  EXPECT_TRUE(MainScreen.LayoutRadios[1].Enabled);
}

TEST_F(ScreensTest, MissingDriveBIsGreyedInAllThreeGroupsAndArrowsPassOverIt) {
  DriveType[1] = 0;
  Build();
  EXPECT_FALSE(MainScreen.SourceRadios[1].Enabled);
  EXPECT_FALSE(MainScreen.TargetRadios[1].Enabled);
  EXPECT_FALSE(FormatScreen.DriveRadios[1].Enabled);
  EXPECT_TRUE(MainScreen.SourceRadios[0].Enabled);
  EXPECT_TRUE(FormatScreen.DriveRadios[0].Enabled);
  for (DialogItem* group : {&SourceGroup, &TargetGroup}) {
    SetFocus(FocusItem, group);
    group->Radio = group == &SourceGroup ? &MainScreen.SourceRadios[0] : &MainScreen.TargetRadios[0];
    Key(0, 0x50);  // down
    EXPECT_EQ(group->Radio->Id, 3);
    Key(0, 0x48);  // up
    EXPECT_EQ(group->Radio->Id, 1);
  }
  // The drive list leaves B: out.
  ASSERT_GE(MainScreen.DriveCount, 2);
  EXPECT_EQ(DriveTable[0].Drive, 1);
  EXPECT_EQ(DriveTable[1].Drive, 3);
}

TEST_F(ScreensTest, DriveListAndCountryFormat) {
  DriveType[0] = 3;
  Build();
  ASSERT_EQ(MainScreen.DriveCount, 3);  // A:, B:, the mounted C:
  EXPECT_EQ(DriveTable[0].Icon, driveicon::kFiveInch);
  EXPECT_EQ(DriveTable[1].Icon, driveicon::kThreeInch);
  EXPECT_EQ(DriveTable[2].Drive, 3);
  EXPECT_EQ(CaptionText(FileManagerScreen.DriveRadios[2].Caption), "C:");
  EXPECT_EQ(FileManagerScreen.DriveRadios[2].Next, &FileManagerScreen.DriveRadios[0]);
  EXPECT_EQ(FileManagerScreen.DriveRadios[0].Prev, &FileManagerScreen.DriveRadios[2]);
  EXPECT_EQ(FileManagerScreen.DriveRadios[5].Id, 6);
  EXPECT_EQ(FileManagerScreen.DriveRadios[0].X, 48);
  EXPECT_EQ(FileManagerScreen.DriveRadios[0].W, 40);
  const auto& cfg = h->machine->Config().dos;
  EXPECT_EQ(CountryFormat.DateOrder, cfg.date_format);
  EXPECT_EQ(CountryFormat.DateSeparator, cfg.date_separator);
  EXPECT_EQ(CountryFormat.TimeSeparator, cfg.time_separator);
  EXPECT_EQ(CountryFormat.Clock24, cfg.time_24h);
}

TEST_F(ScreensTest, SnapshotPutsBackOptionsDrivesLayoutAndFormat) {
  Build();
  RepeatCopy.Checked = true;
  VerifyWrites.Checked = false;
  SourceDrive = 0;
  TargetDrive = 2;
  LayoutKind = 2;
  TargetFormatCode = 4;
  SaveMainOptions();
  RepeatCopy.Checked = false;
  VerifyWrites.Checked = true;
  SourceDrive = 1;
  TargetDrive = 0;
  LayoutKind = 1;
  TargetFormatCode = 9;
  RestoreMainOptions();
  EXPECT_TRUE(RepeatCopy.Checked);
  EXPECT_FALSE(VerifyWrites.Checked);
  EXPECT_EQ(SourceDrive, 0);
  EXPECT_EQ(TargetDrive, 2);
  EXPECT_EQ(LayoutKind, 2);
  EXPECT_EQ(TargetFormatCode, 4);
}

TEST_F(ScreensTest, StoreScreenSettingsWritesWhatTheScreensShow) {
  Build();
  LayoutGroup.Radio = &MainScreen.LayoutRadios[1];
  DescribeImage.Checked = true;
  MainScreen.TargetEditRec.Text = "B.IMG";
  FormatSizeGroup.Radio = &FormatScreen.SizeRadios[4];
  SerialFromClock.Checked = true;
  FormatScreen.LabelEditRec.Text = "DISK??";
  StoreScreenSettings();
  EXPECT_EQ(Settings.LayoutChoice, 2);
  EXPECT_EQ(Settings.CopyOptions[5], 1);
  EXPECT_EQ(Settings.TargetFileText, "B.IMG");
  EXPECT_EQ(Settings.FormatSize, 5);
  EXPECT_EQ(Settings.FormatOptions[7], 1);
  EXPECT_EQ(Settings.LabelText, "DISK??");
}

// ---- format screen ----

struct FormatCase {
  const char* name;
  uint8_t drive_type, mode, layout, size;
  std::array<bool, 5> enabled;
  uint8_t size_after;
  bool skew;
};

class FormatGroupsTest : public ScreensTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatGroupsTest, SizesAndSkewFollowModeLayoutAndDrive) {
  const FormatCase& c = GetParam();
  DriveType[0] = c.drive_type;
  FormatDrive = 0;
  Settings.FormatMode = c.mode;
  Settings.FormatLayout = c.layout;
  Settings.FormatSize = c.size;
  Build();
  DrawFormatGroups();
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(FormatScreen.SizeRadios[k].Enabled, c.enabled[k]) << "size " << k + 1;
  EXPECT_EQ(FormatSizeGroup.Radio->Id, c.size_after);
  EXPECT_EQ(FormatScreen.OptionChecks[4].Enabled, c.skew);
  for (size_t k = 0; k < 5; ++k) {
    const bool shown = k + 1 == c.size_after && c.enabled[k];
    EXPECT_TRUE(ShowsSheet((401 + 72) / 8 * 8, 264 + FormatScreen.SizeRadios[k].Y, shown ? 320 : 336, 0, 16, 14)) << k + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatGroupsTest,
    ::testing::Values(FormatCase{"Drive12Normal", 5, 1, 1, 1, {0, 1, 1, 1, 1}, 2, true},
                      FormatCase{"Drive12Extra", 5, 3, 2, 2, {0, 0, 1, 0, 1}, 3, false},
                      FormatCase{"Drive144Extra", 6, 1, 2, 5, {0, 1, 0, 1, 0}, 2, false},
                      FormatCase{"Drive720", 4, 3, 1, 4, {0, 0, 0, 1, 1}, 4, true},
                      FormatCase{"Drive288", 7, 1, 1, 1, {1, 1, 1, 1, 1}, 1, true},
                      FormatCase{"ClearOnlyNone", 6, 2, 1, 3, {0, 0, 0, 0, 0}, 3, false},
                      FormatCase{"RelabelNone", 6, 4, 1, 2, {0, 0, 0, 0, 0}, 2, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreensTest, FormatScreenRecordsAndDialogLayouts) {
  FormatDrive = 1;
  Settings.LabelText = "BACKUP";
  Build();
  EXPECT_EQ(FormatDriveGroup.Radio->Id, 2);
  EXPECT_EQ(LabelEdit.Edit, &FormatScreen.LabelEditRec);
  EXPECT_EQ(FormatScreen.LabelEditRec.Text, "BACKUP");
  EXPECT_EQ(FormatDriveGroup.Next, &LabelEdit);
  EXPECT_EQ(FormatButtons.Button->Id, 1);
  SettingsFileEdit = "C:\\X.INI";
  LinkConfigDialog();
  EXPECT_EQ(DialogLayouts.Config.Items[2].Button->Id, 3);
  EXPECT_EQ(DialogLayouts.Config.SettingsEdit.Text, "C:\\X.INI");
  EXPECT_EQ(DialogLayouts.Config.Items[0].Edit, &DialogLayouts.Config.SettingsEdit);
  LinkLauncherDialog();
  EXPECT_EQ(DialogLayouts.Launcher.Items[2].Button->Id, 6);
  EXPECT_EQ(DialogLayouts.Launcher.Buttons[5].Next, &DialogLayouts.Launcher.Buttons[0]);
  EXPECT_EQ(DialogLayouts.Launcher.Buttons[3].Y, 315);
}

// The main screen as built at start-up, with a source read half done: every
// caption in its place in the ROM font, both drive pictures, the bar, the
// cylinder digits and the head lamps. The picture is also written next to
// the test binary for the eye.
TEST_F(ScreensTest, MainScreenPicture) {
  Build();
  DrawMainCaptions();
  const auto built = Screen();
  // Every pixel of a text cell: colour 0 where the glyph has a dot, the
  // panel's colour 13 where it has none.
  auto text_at = [&](int x, int y, const std::string& t) -> ::testing::AssertionResult {
    if (t.empty()) return ::testing::AssertionFailure() << "no text";
    for (size_t i = 0; i < t.size(); ++i)
      for (int row = 0; row < 16; ++row) {
        const uint8_t bits =
            platform::Peek8(Graphics.RomFont.seg, uint16_t(Graphics.RomFont.off + uint8_t(t[i]) * 16 + row));
        for (int c = 0; c < 8; ++c) {
          const int px = x + int(i) * 8 + c;
          const int want = (bits & (0x80 >> c)) ? 0 : 13;
          if (built[size_t((y + row) * kW + px)] != want)
            return ::testing::AssertionFailure() << "'" << t << "' differs at " << px << "," << y + row;
        }
      }
    return ::testing::AssertionSuccess();
  };
  const std::string source = MessageText(msg::kSourceTitle), target = MessageText(msg::kTargetTitle);
  EXPECT_TRUE(text_at(12 + (231 - 8 * int(source.size())) / 2, 239, source));
  EXPECT_TRUE(text_at(396 + (232 - 8 * int(target.size())) / 2, 239, target));
  EXPECT_TRUE(text_at(24, 272, MessageText(msg::kLayoutCaption)));
  EXPECT_TRUE(text_at(24, 384, MessageText(msg::kSourceCaption)));
  EXPECT_TRUE(text_at(408, 272, MessageText(msg::kTargetFormatCaption)));
  EXPECT_TRUE(text_at(408, 384, MessageText(msg::kTargetCaption)));
  // Both drives are 1.44 MB drives: the idle 3.5-inch picture on each side.
  EXPECT_TRUE(ShowsSheet(72, 110, 160, 0, 160, 49));
  EXPECT_TRUE(ShowsSheet(464, 110, 160, 0, 160, 49));

  // A read half done: cylinder 39 of 80, head 0 then head 1.
  ClearProgress(0);
  DrawProgress(0, 39, 80, kProgressBarColour);
  ShowCylinderHead(0, 39, 0);
  ShowCylinderHead(0, 39, 1);
  std::vector<uint32_t> rgb(kW * kH);
  h->machine->vga.RenderRgb(rgb.data());
  const std::string path = TREVILON_BINARY_DIR "/screens_main.png";
  EXPECT_EQ(host::WritePng(path, rgb.data(), kW, kH), "");
  const auto s = Screen();
  // Half the source bar, none of the target bar.
  for (int y = kProgressTop; y < kProgressBottom; ++y) {
    for (int x = 24; x < 24 + 100; ++x) ASSERT_EQ(s[size_t(y * kW + x)], kProgressBarColour) << x << "," << y;
    for (int x = 24 + 100; x < 24 + 200; ++x) ASSERT_EQ(s[size_t(y * kW + x)], 9) << x << "," << y;
    for (int x = 416; x < 416 + 200; ++x) ASSERT_EQ(s[size_t(y * kW + x)], 9) << x << "," << y;
  }
  // The digits 3 and 9, and head 1's lamp lit.
  EXPECT_TRUE(ShowsSheet(32, 118, kDigitSheetX + 16 * 3, kDigitSheetLine, 16, 29));
  EXPECT_TRUE(ShowsSheet(56, 118, kDigitSheetX + 16 * 9, kDigitSheetLine, 16, 29));
  for (int y = 144; y <= 146; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(s[size_t(y * kW + 49 + x)], 1);
      EXPECT_EQ(s[size_t(y * kW + 73 + x)], 6);
    }
  // The target side is as it was built.
  for (int y = 100; y < 230; ++y)
    for (int x = 400; x < 640; ++x) ASSERT_EQ(s[size_t(y * kW + x)], built[size_t(y * kW + x)]) << x << "," << y;
}

}  // namespace
