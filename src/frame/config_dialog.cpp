#include "frame/config_dialog.h"

#include <string>

#include "config/config_reader.h"
#include "config/language_file.h"
#include "config/message_numbers.h"
#include "config/messages.h"
#include "config/settings_file.h"
#include "state/settings_state.h"
#include "state/geometry_state.h"
#include "fdc/disk_dialogs.h"
#include "filemanager/file_manager.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/controls.h"
#include "gui/dialog.h"
#include "gui/graphics.h"
#include "gui/input.h"
#include "gui/message_window.h"
#include "screens/data_file.h"
#include "screens/main_screen.h"
#include "screens/screens.h"

namespace trevilon {

namespace {

constexpr size_t kNameMax = 79;
constexpr uint16_t kEscapeKey = 27;
constexpr uint8_t kTextColour = 0, kWindowColour = 9, kFieldFrameColour = 1, kFieldFrameThickness = 2;
constexpr uint16_t kTitleX = 168, kTitleWidth = 304, kTitleY = 185;
constexpr uint16_t kCaptionX = 184, kSettingsCaptionY = 214, kLanguageCaptionY = 265;

std::string Cut(const std::string& s) { return s.substr(0, kNameMax); }

// Everything a settings file sets, to put back when a load goes wrong.
struct SettingsInUse {
  SettingsState settings = Settings;
  uint8_t source = SourceDrive, target = TargetDrive, format = FormatDrive;
  uint8_t sound = SoundMode, speed = DiskSpeed, palette = PaletteVariant;
  void Restore() const {
    Settings = settings;
    SourceDrive = source;
    TargetDrive = target;
    FormatDrive = format;
    SoundMode = sound;
    DiskSpeed = speed;
    PaletteVariant = palette;
  }
};

void DrawFieldFrame(const EditRec& e) {
  DrawFrame(uint16_t(e.X - 10), uint16_t(e.Y - 2), uint16_t(e.X + e.W + 10), uint16_t(e.Y + 18), kFieldFrameColour,
            kFieldFrameThickness);
}

// Opens the dialog, runs it until an action is chosen and closes it.
uint8_t RunDialog() {
  ConfigDialogRecs& d = DialogLayouts.Config;
  LinkConfigDialog();
  d.Buttons[0].Caption = MessageTable[msg::kButtonLoad];
  d.Buttons[1].Caption = MessageTable[msg::kButtonSave];
  d.Buttons[2].Caption = MessageTable[msg::kButtonCancel];
  DialogItem& row = d.Items[2];
  DialogItem* remembered = FocusItem;
  FocusItem = &row;

  HideMouse();
  OpenMessageWindow();
  std::string title = MessageText(msg::kConfigTitle);
  DrawText(CenterX(kTitleX, uint16_t(title.size()), kTitleWidth), kTitleY, kTextColour, kWindowColour, title);
  DrawText(kCaptionX, kSettingsCaptionY, kTextColour, kWindowColour, MessageText(msg::kSettingsFileCaption));
  DrawText(kCaptionX, kLanguageCaptionY, kTextColour, kWindowColour, MessageText(msg::kLanguageFileCaption));
  for (const ButtonRec& b : d.Buttons) DrawButton(b, kButtonUp);
  for (const EditRec* e : {&d.SettingsEdit, &d.LanguageEdit}) {
    DrawFieldFrame(*e);
    DrawEdit(*e, false);
  }
  SetFocus(&row, &row);
  ShowMouse();

  uint8_t action = 0;
  while (action == 0) {
    DialogPoll();
    if (ChangedItem == &d.Items[0] || ChangedItem == &d.Items[1]) SetFocus(FocusItem, &row);
    else if (ChangedItem == &row && row.Button) action = row.Button->Id;
    if (LastKey == kEscapeKey) action = configaction::kEscape;
  }
  CloseMessageWindow();
  FocusItem = remembered;
  // The names typed stay for the next opening and name the files acted on.
  SettingsFileEdit = d.SettingsEdit.Text;
  LanguageFileEdit = d.LanguageEdit.Text;
  return action;
}

}  // namespace

void ConfigLoad() {
  bool language_loaded = false, settings_loaded = false;
  if (!LanguageFileEdit.empty()) {
    std::string previous = LanguageFileName;
    LanguageFileName = Cut(LanguageFileEdit);
    uint8_t result = LoadLanguageFile();
    if (result == ConfigOk) {
      language_loaded = true;
    } else {
      LanguageFileName = previous;
      // The texts of a half-read file are replaced before the message is
      // shown in them.
      if (result == ConfigCorrupt) LoadLanguageFile();
      ShowDiskError(result == ConfigNotReadable ? msg::kLanguageNotFound : msg::kLanguageCorrupt);
    }
  }
  if (!SettingsFileEdit.empty()) {
    SettingsInUse before;
    std::string previous = SettingsFileName;
    SettingsFileName = Cut(SettingsFileEdit);
    uint8_t result = LoadSettingsFile();
    if (result == ConfigOk) {
      settings_loaded = true;
    } else {
      SettingsFileName = previous;
      before.Restore();
      ShowDiskError(result == ConfigNotReadable ? msg::kSettingsNotFound : msg::kSettingsCorrupt);
    }
  }
  if (!language_loaded && !settings_loaded) return;
  HideMouse();
  LoadDataFile();
  DrawMainCaptions();
  if (settings_loaded) {
    LinkScreens();
    LinkFileManagerScreen();
  }
  DrawMainScreen();
  ShowMouse();
  SetScreenBlank(0);
}

void ConfigSave() {
  auto report = [](uint8_t result, uint8_t not_found, uint8_t corrupt) {
    if (result == ConfigNotReadable) ShowDiskError(not_found);
    else if (result == ConfigCorrupt) ShowDiskError(corrupt);
    else if (result == ConfigNotWritable) ShowDiskError(msg::kFileNotWritten);
    return result == ConfigOk;
  };
  int saved = 0;
  if (!LanguageFileEdit.empty() && report(SaveLanguageFile(), msg::kLanguageNotFound, msg::kLanguageCorrupt)) ++saved;
  if (!SettingsFileEdit.empty() && report(SaveSettingsFile(), msg::kSettingsNotFound, msg::kSettingsCorrupt)) ++saved;
  if (saved > 0) AskUser(MessageText(msg::kFilesSaved), prompt::kConfirm);
}

void ConfigDialog() {
  switch (RunDialog()) {
    case configaction::kLoad: ConfigLoad(); break;
    case configaction::kSave: ConfigSave(); break;
    default: break;
  }
}

}  // namespace trevilon
