// The program's screens: the main screen, the format screen, the message
// window and the progress displays, and the layouts of the small dialogs
// that open in the message window.
#pragma once
#include <array>
#include <cstdint>

#include "gui/controls.h"
#include "gui/message_window.h"
#include "gui/drive_bay.h"
#include "screens/format_screen.h"
#include "screens/main_screen.h"

namespace trevilon {

// Small buttons (style 0) are 80 x 25.
constexpr ButtonRec SmallButton(uint16_t x, uint16_t y, uint8_t id) {
  return ButtonRec{.X = x, .Y = y, .W = 80, .H = 25, .Style = 0, .Id = id};
}

// Image description: the image number field, the description and two buttons.
struct DescriptionDialogRecs {
  std::array<DialogItem, 3> Items = {{
      {.Kind = EditField, .X = 344, .Y = 267, .W = 96, .H = 16},
      {.Kind = EditField, .Flags = SpaceTypes, .X = 184, .Y = 290, .W = 272, .H = 16},
      {.Kind = ButtonRow, .X = 224, .Y = 315, .W = 184, .H = 25},
  }};
  EditRec NumberEdit{.X = 344, .Y = 267, .W = 96, .MaxLen = 12, .Text = {}};
  EditRec TextEdit{.X = 184, .Y = 290, .W = 272, .MaxLen = 80, .Text = {}};
  std::array<ButtonRec, 2> Buttons = {{SmallButton(224, 315, 1), SmallButton(328, 315, 2)}};
  bool operator==(const DescriptionDialogRecs&) const = default;
};

// Configuration files: settings and language file names; load, save, cancel.
struct ConfigDialogRecs {
  std::array<DialogItem, 3> Items = {{
      {.Kind = EditField, .Flags = SpaceTypes, .X = 184, .Y = 234, .W = 272, .H = 16},
      {.Kind = EditField, .Flags = SpaceTypes, .X = 184, .Y = 285, .W = 272, .H = 16},
      {.Kind = ButtonRow, .X = 176, .Y = 315, .W = 288, .H = 25},
  }};
  EditRec SettingsEdit{.X = 184, .Y = 234, .W = 272, .MaxLen = 80, .Text = {}};
  EditRec LanguageEdit{.X = 184, .Y = 285, .W = 272, .MaxLen = 80, .Text = {}};
  std::array<ButtonRec, 3> Buttons = {{SmallButton(176, 315, 1), SmallButton(280, 315, 2), SmallButton(384, 315, 3)}};
  bool operator==(const ConfigDialogRecs&) const = default;
};

// Launcher entry editor: program line, button caption; six buttons in two rows.
struct LauncherDialogRecs {
  std::array<DialogItem, 3> Items = {{
      {.Kind = EditField, .Flags = SpaceTypes, .X = 184, .Y = 227, .W = 272, .H = 16},
      {.Kind = EditField, .Flags = SpaceTypes, .X = 320, .Y = 258, .W = 64, .H = 16},
      {.Kind = ButtonRow, .X = 176, .Y = 285, .W = 288, .H = 55},
  }};
  EditRec CommandEdit{.X = 184, .Y = 227, .W = 272, .MaxLen = 80, .Text = {}};
  EditRec CaptionEdit{.X = 320, .Y = 258, .W = 64, .MaxLen = 8, .Text = {}};
  std::array<ButtonRec, 6> Buttons = {{SmallButton(176, 285, 1), SmallButton(280, 285, 2), SmallButton(384, 285, 3),
                                       SmallButton(176, 315, 4), SmallButton(280, 315, 5), SmallButton(384, 315, 6)}};
  bool operator==(const LauncherDialogRecs&) const = default;
};

struct DialogLayoutState {
  DescriptionDialogRecs Description;
  ConfigDialogRecs Config;
  LauncherDialogRecs Launcher;
  bool operator==(const DialogLayoutState&) const = default;
};
inline DialogLayoutState DialogLayouts;

// Each links its rings, points the edit items at their records and
// highlights its first-shown button. The config dialog takes the file names
// from SettingsFileEdit and LanguageFileEdit.
void LinkDescriptionDialog();
void LinkConfigDialog();
void LinkLauncherDialog();

}  // namespace trevilon
