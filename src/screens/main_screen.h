// The main screen as data: the control records of its eight items with their
// geometry, the drive list of the file manager and the DOS country format,
// all built once at start-up; the rules that enable radio and check items by
// the installed drives and the chosen options; the snapshot of the options
// that commands change for a while; and the small dialogs' layouts.
#pragma once
#include <array>
#include <cstdint>

#include "state/file_manager_state.h"
#include "state/format_state.h"
#include "state/settings_state.h"
#include "gui/controls.h"
#include "platform/data_segment.h"

namespace trevilon {

constexpr uint8_t kMainItemCount = 8;
constexpr uint8_t kMainButtonCount = 7;

// `MainButtons` ids.
namespace mainbutton {
constexpr uint8_t kCopy = 1, kQuit = 2, kFormat = 3, kFileManager = 4, kDosShell = 5, kConfig = 6, kInfo = 7;
}

// `TargetFormatGroup` radio id to `TargetFormatCode` (as source, 2.88 MB ... 360 KB).
constexpr uint8_t kTargetFormatCodes[6] = {formatcode::kAsSource, formatcode::k2880, formatcode::k1440,
                                           formatcode::k1200,     formatcode::k720,  formatcode::k360};

// `OptionsGroup` check ids, one per copy option (see the CheckRec names below).
namespace copyoption {
constexpr uint8_t kNewSourceEachCopy = 1, kRepeatCopy = 2, kUsedCylindersOnly = 3, kStartOnDiskChange = 4;
constexpr uint8_t kConvertToFormat = 5, kDescribeImage = 6, kRunAfterCopy = 7, kWarnIfTargetUsed = 8;
constexpr uint8_t kFormatTarget = 9, kSkewFormat = 10, kVerifyWrites = 11;
}  // namespace copyoption

struct MainOptionsSnapshot {
  std::array<bool, 11> Checked{};
  uint8_t SourceDrive = 0, TargetDrive = 0, LayoutKind = 1, TargetFormatCode = 9;
  bool operator==(const MainOptionsSnapshot&) const = default;
};

// One listed drive of the file manager's drive group.
struct DriveEntry {
  uint8_t Drive = 0;  // 1 = A:
  uint8_t Icon = 0;   // 0 5.25-inch, 2 3.5-inch, 4 other block device, 6 fixed, 8 network, 10 CD-ROM
  bool operator==(const DriveEntry&) const = default;
};
namespace driveicon {
constexpr uint8_t kFiveInch = 0, kThreeInch = 2, kOtherLocal = 4, kFixed = 6, kNetwork = 8, kCdRom = 10;
}

// How the file list shows dates and times.
struct CountryFormatRec {
  uint8_t DateOrder = 1;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
  bool Clock24 = true;
  char DateSeparator = '-';
  char TimeSeparator = ':';
  bool operator==(const CountryFormatRec&) const = default;
};

// The drive captions ("A:" ...) and the country call's buffer live in the
// program's data segment (see platform/data_segment.h).
constexpr uint16_t kDriveCaptionOffset = platform::dataseg::kDriveCaptions;
constexpr uint16_t kCountryBufferOffset = platform::dataseg::kCountryBuffer;
static_assert(kMaxListedDrives <= platform::dataseg::kDriveCaptionCount);

struct MainScreenState {
  // Ring order: LayoutGroup, SourceGroup, SourceFileEdit, OptionsGroup,
  // MainButtons, TargetFormatGroup, TargetGroup, TargetFileEdit.
  std::array<DialogItem, kMainItemCount> Items = {{
      {.Kind = RadioGroup, .X = 16, .Y = 264, .W = 224, .H = 50},
      {.Kind = RadioGroup, .X = 16, .Y = 376, .W = 224, .H = 64},
      {.Kind = EditField, .Flags = NoTabStop, .X = 32, .Y = 446, .W = 192, .H = 16},
      {.Kind = CheckGroup, .X = 230, .Y = 18, .W = 181, .H = 203},
      {.Kind = ButtonRow, .X = 256, .Y = 228, .W = 128, .H = 240},
      {.Kind = RadioGroup, .X = 401, .Y = 264, .W = 222, .H = 112},
      {.Kind = RadioGroup, .X = 401, .Y = 376, .W = 222, .H = 64},
      {.Kind = EditField, .Flags = NoTabStop, .X = 416, .Y = 446, .W = 192, .H = 16},
  }};
  std::array<RadioRec, 2> LayoutRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1}, {.X = 72, .Y = 26, .W = 148, .Id = 2}}};
  std::array<RadioRec, 3> SourceRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1},
                                           {.X = 72, .Y = 26, .W = 148, .Id = 2},
                                           {.X = 72, .Y = 42, .W = 148, .Id = 3}}};
  std::array<RadioRec, 6> TargetFormatRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1},
                                                 {.X = 72, .Y = 26, .W = 148, .Id = 2},
                                                 {.X = 72, .Y = 42, .W = 148, .Id = 3},
                                                 {.X = 72, .Y = 58, .W = 148, .Id = 4},
                                                 {.X = 72, .Y = 74, .W = 148, .Id = 5},
                                                 {.X = 72, .Y = 90, .W = 148, .Id = 6}}};
  std::array<RadioRec, 3> TargetRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1},
                                           {.X = 72, .Y = 26, .W = 148, .Id = 2},
                                           {.X = 72, .Y = 42, .W = 148, .Id = 3}}};
  std::array<CheckRec, 11> OptionChecks = {{
      {.X = 18, .Y = 5, .W = 160, .Id = 1},    {.X = 18, .Y = 21, .W = 160, .Id = 2},
      {.X = 18, .Y = 42, .W = 160, .Id = 3},   {.X = 18, .Y = 58, .W = 160, .Id = 4},
      {.X = 18, .Y = 79, .W = 160, .Id = 5},   {.X = 18, .Y = 95, .W = 160, .Id = 6},
      {.X = 18, .Y = 111, .W = 160, .Id = 7},  {.X = 18, .Y = 132, .W = 160, .Id = 8},
      {.X = 18, .Y = 148, .W = 160, .Id = 9},  {.X = 18, .Y = 164, .W = 160, .Id = 10},
      {.X = 18, .Y = 180, .W = 160, .Id = 11},
  }};
  std::array<ButtonRec, kMainButtonCount> Buttons = {{
      {.X = 256, .Y = 228, .W = 128, .H = 48, .Style = 2, .Id = 1},
      {.X = 256, .Y = 280, .W = 128, .H = 28, .Style = 1, .Id = 2},
      {.X = 256, .Y = 312, .W = 128, .H = 28, .Style = 1, .Id = 3},
      {.X = 256, .Y = 344, .W = 128, .H = 28, .Style = 1, .Id = 4},
      {.X = 256, .Y = 376, .W = 128, .H = 28, .Style = 1, .Id = 5},
      {.X = 256, .Y = 408, .W = 128, .H = 28, .Style = 1, .Id = 6},
      {.X = 256, .Y = 440, .W = 128, .H = 28, .Style = 1, .Id = 7},
  }};
  EditRec SourceEditRec{.X = 32, .Y = 446, .W = 192, .MaxLen = uint8_t(kImageNameMax), .Text = {}};
  EditRec TargetEditRec{.X = 416, .Y = 446, .W = 192, .MaxLen = uint8_t(kImageNameMax), .Text = {}};
  MainOptionsSnapshot Snapshot;

  // The file manager's drive group: radios with ids 1..16, ring closed
  // after the last listed drive.
  std::array<DriveEntry, kMaxListedDrives> DriveTable{};
  uint8_t DriveCount = 0;
  CountryFormatRec CountryFormat;
  bool operator==(const MainScreenState&) const = default;
};
inline MainScreenState MainScreen;
inline DialogItem& LayoutGroup = MainScreen.Items[0];
inline DialogItem& SourceGroup = MainScreen.Items[1];
inline DialogItem& SourceFileEdit = MainScreen.Items[2];
inline DialogItem& OptionsGroup = MainScreen.Items[3];
inline DialogItem& MainButtons = MainScreen.Items[4];
inline DialogItem& TargetFormatGroup = MainScreen.Items[5];
inline DialogItem& TargetGroup = MainScreen.Items[6];
inline DialogItem& TargetFileEdit = MainScreen.Items[7];
// The copy options, checks 1..11 of OptionsGroup.
inline CheckRec& NewSourceEachCopy = MainScreen.OptionChecks[0];
inline CheckRec& RepeatCopy = MainScreen.OptionChecks[1];
inline CheckRec& UsedCylindersOnly = MainScreen.OptionChecks[2];
inline CheckRec& StartOnDiskChange = MainScreen.OptionChecks[3];
inline CheckRec& ConvertToFormat = MainScreen.OptionChecks[4];
inline CheckRec& DescribeImage = MainScreen.OptionChecks[5];
inline CheckRec& RunAfterCopy = MainScreen.OptionChecks[6];
inline CheckRec& WarnIfTargetUsed = MainScreen.OptionChecks[7];
inline CheckRec& FormatTarget = MainScreen.OptionChecks[8];
// The controller layer has a SkewFormat flag of its own, copied from this check.
inline CheckRec& SkewFormatCheck = MainScreen.OptionChecks[9];
inline CheckRec& VerifyWrites = MainScreen.OptionChecks[10];
inline auto& DriveTable = MainScreen.DriveTable;
inline CountryFormatRec& CountryFormat = MainScreen.CountryFormat;

// Start-up: rings, drive list, country format, LinkScreens, DrawMainScreen.
void BuildMainScreen();
// Links the rings, presets the selections from the settings and applies the
// option rules and the drive rules; the focus goes to MainButtons. Called
// again after the settings were reloaded.
void LinkScreens();
// The option rules between the copy options and the layout.
void ApplyOptionRules();
// Puts the screens' current selections, checks and texts back into the
// settings values, so that a save writes what the screens show.
void StoreScreenSettings();
void DrawMainCaptions();
void DrawMainScreen();
// Target-format availability, then TargetFormatGroup and the extra-sector
// radio redrawn.
void DrawSourceGroups();
void SaveMainOptions();
void RestoreMainOptions();

// The drive list and the country format (parts of BuildMainScreen).
void BuildDriveList();
void ReadCountryFormat();

}  // namespace trevilon
