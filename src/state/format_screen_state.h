// The format screen's records and geometry. The disk prompts read which
// item had the focus.
#pragma once
#include <array>
#include <cstdint>

#include "state/format_state.h"
#include "gui/controls.h"

namespace trevilon {

constexpr uint8_t kFormatItemCount = 8;

// `FormatSizeGroup` radio id to `TargetFormatCode` (2.88 MB ... 360 KB).
constexpr uint8_t kFormatSizeCodes[5] = {formatcode::k2880, formatcode::k1440, formatcode::k1200, formatcode::k720,
                                         formatcode::k360};

struct FormatScreenState {
  // Ring order: LabelEdit, SerialEdit, FormatLayoutGroup, FormatModeGroup,
  // FormatOptionsGroup, FormatButtons, FormatSizeGroup, FormatDriveGroup.
  std::array<DialogItem, kFormatItemCount> Items = {{
      {.Kind = EditField, .Flags = SpaceTypes, .X = 32, .Y = 130, .W = 184, .H = 16},
      {.Kind = EditField, .Flags = SpaceTypes, .X = 32, .Y = 180, .W = 184, .H = 16},
      {.Kind = RadioGroup, .X = 16, .Y = 264, .W = 224, .H = 64},
      {.Kind = RadioGroup, .X = 16, .Y = 376, .W = 224, .H = 80},
      {.Kind = CheckGroup, .X = 230, .Y = 18, .W = 181, .H = 203},
      {.Kind = ButtonRow, .X = 256, .Y = 228, .W = 128, .H = 100},
      {.Kind = RadioGroup, .X = 401, .Y = 264, .W = 222, .H = 100},
      {.Kind = RadioGroup, .X = 401, .Y = 376, .W = 222, .H = 48},
  }};
  EditRec LabelEditRec{.X = 32, .Y = 130, .W = 184, .MaxLen = 22, .Text = {}};
  EditRec SerialEditRec{.X = 32, .Y = 180, .W = 184, .MaxLen = 10, .Text = {}};
  std::array<RadioRec, 2> LayoutRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1}, {.X = 72, .Y = 26, .W = 148, .Id = 2}}};
  std::array<RadioRec, 4> ModeRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1},
                                         {.X = 72, .Y = 26, .W = 148, .Id = 2},
                                         {.X = 72, .Y = 42, .W = 148, .Id = 3},
                                         {.X = 72, .Y = 58, .W = 148, .Id = 4}}};
  std::array<CheckRec, 8> OptionChecks = {{
      {.X = 18, .Y = 21, .W = 160, .Id = 1},  {.X = 18, .Y = 42, .W = 160, .Id = 2},
      {.X = 18, .Y = 63, .W = 160, .Id = 3},  {.X = 18, .Y = 84, .W = 160, .Id = 4},
      {.X = 18, .Y = 105, .W = 160, .Id = 5}, {.X = 18, .Y = 126, .W = 160, .Id = 6},
      {.X = 18, .Y = 147, .W = 160, .Id = 7}, {.X = 18, .Y = 168, .W = 160, .Id = 8},
  }};
  std::array<ButtonRec, 2> Buttons = {{{.X = 256, .Y = 228, .W = 128, .H = 48, .Style = 2, .Id = 1},
                                       {.X = 256, .Y = 280, .W = 128, .H = 48, .Style = 2, .Id = 2}}};
  std::array<RadioRec, 5> SizeRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1},
                                         {.X = 72, .Y = 26, .W = 148, .Id = 2},
                                         {.X = 72, .Y = 42, .W = 148, .Id = 3},
                                         {.X = 72, .Y = 58, .W = 148, .Id = 4},
                                         {.X = 72, .Y = 74, .W = 148, .Id = 5}}};
  std::array<RadioRec, 2> DriveRadios = {{{.X = 72, .Y = 10, .W = 148, .Id = 1}, {.X = 72, .Y = 26, .W = 148, .Id = 2}}};
  bool operator==(const FormatScreenState&) const = default;
};
inline FormatScreenState FormatScreen;
inline DialogItem& LabelEdit = FormatScreen.Items[0];
inline DialogItem& SerialEdit = FormatScreen.Items[1];
inline DialogItem& FormatLayoutGroup = FormatScreen.Items[2];
inline DialogItem& FormatModeGroup = FormatScreen.Items[3];
inline DialogItem& FormatOptionsGroup = FormatScreen.Items[4];
inline DialogItem& FormatButtons = FormatScreen.Items[5];
inline DialogItem& FormatSizeGroup = FormatScreen.Items[6];
inline DialogItem& FormatDriveGroup = FormatScreen.Items[7];
// The format options with a name of their own (2, 4 and 5 are copied to
// the copy options of the same meaning).
inline CheckRec& RepeatFormat = FormatScreen.OptionChecks[0];
inline CheckRec& RunAfterFormat = FormatScreen.OptionChecks[2];
inline CheckRec& VerifyFormat = FormatScreen.OptionChecks[5];
inline CheckRec& WriteSerial = FormatScreen.OptionChecks[6];
inline CheckRec& SerialFromClock = FormatScreen.OptionChecks[7];

}  // namespace trevilon
