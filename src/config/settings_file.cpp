#include "config/settings_file.h"

#include <optional>
#include <string>

#include "config/config_reader.h"
#include "copy/geometry.h"
#include "format/format_state.h"
#include "frame/frame_state.h"
#include "gui/graphics.h"

namespace trevilon {

namespace {

constexpr size_t kWrittenTextMax = 79;

// A selection key: the accepted values and where the value goes. `Offset` is
// what is added to the value to give the stored id or choice.
// Key 131 keeps the disk speed as 0 normal, 1 slow, 2 fast.
constexpr int kSpeedSettingNormal = 0, kSpeedSettingSlow = 1, kSpeedSettingFast = 2;

int DiskSpeedSetting(uint8_t speed) {
  if (speed < kDiskSpeedNormal) return kSpeedSettingFast;
  return speed - kDiskSpeedNormal + kSpeedSettingNormal;  // slow and beyond count on from 1
}

struct SelectionKey {
  int16_t Key;
  int16_t Min, Max, Offset;
  uint8_t* Target;
};

SelectionKey* FindSelection(int16_t key) {
  static SelectionKey keys[] = {
      {1, 0, 1, 1, &LayoutChoice},         {2, 0, 2, 0, &SourceDrive},
      {11, 0, 5, 1, &TargetFormatChoice},  {12, 0, 2, 0, &TargetDrive},
      {41, 0, 4, 1, &SortField},           {43, 0, 1, 1, &SortOrder},
      {71, 0, 1, 0, &FormatDrive},         {73, 1, 5, 0, &FormatSize},
      {75, 0, 1, 1, &FormatLayout},        {77, 0, 3, 1, &FormatMode},
      {84, 55, 59, -54, &FormatCommandChoice}, {111, 55, 59, -54, &CopyCommandChoice},
  };
  // The drive variables are references into other subsystems' state; take
  // their addresses afresh in case that state was replaced.
  keys[1].Target = &SourceDrive;
  keys[3].Target = &TargetDrive;
  keys[6].Target = &FormatDrive;
  for (SelectionKey& k : keys)
    if (k.Key == key) return &k;
  return nullptr;
}

uint8_t* OptionCheck(int16_t key) {
  if (key >= 21 && key <= 31) return &CopyOptions[size_t(key - 21)];
  if (key >= 86 && key <= 93) return &FormatOptions[size_t(key - 86)];
  return nullptr;
}

// Texts that need a value; without one nothing is stored (key 82: corrupt).
std::string* RequiredText(int16_t key, size_t* max) {
  switch (key) {
    case 3: return *max = kImageNameMax, &SourceFileText;
    case 13: return *max = kImageNameMax, &TargetFileText;
    case 45: return *max = kMaskTextMax, &MaskText;
    case 82: return *max = kSerialTextMax, &SerialText;
    default: return nullptr;
  }
}

// Texts that may be empty; an empty value holds its token as the next key.
std::string* OptionalText(int16_t key, size_t* max) {
  if (key >= 55 && key <= 59) return *max = kCommandLineMax, &CommandLines[size_t(key - 55)];
  switch (key) {
    case 50: return *max = kDirectoryMax, &FileManagerDir;
    case 80: return *max = kLabelTextMax, &LabelText;
    case 101: return *max = kDescriptionMax, &DefaultDescription;
    default: return nullptr;
  }
}

// The text a save writes for the key, or nothing to leave the value alone.
std::optional<std::string> ValueText(int16_t key) {
  size_t max = 0;
  if (SelectionKey* k = FindSelection(key)) {
    // An id of 0 is a group without selection (or no command chosen).
    if (k->Offset != 0 && *k->Target == 0) return std::nullopt;
    return std::to_string(int(*k->Target) - k->Offset);
  }
  if (uint8_t* check = OptionCheck(key)) return std::string(*check ? "1" : "0");
  std::string text;
  if (std::string* t = RequiredText(key, &max)) text = *t;
  else if (key == 50) {
    text = FileManagerDir;
    if (!text.empty() && text.back() != '\\') text += '\\';
  } else if (std::string* o = OptionalText(key, &max)) text = *o;
  else if (key == 121) return std::to_string(SoundMode);
  else if (key == 131) return std::to_string(DiskSpeedSetting(DiskSpeed));
  else if (key == 141) return std::to_string(PaletteVariant);
  else return std::nullopt;
  return text.substr(0, kWrittenTextMax);
}

}  // namespace

void ReadSettingsEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  NextToken();
  ConfigReaderState& r = ConfigReader;
  const bool isText = r.TokenKind == TokenText;
  // A text value reads as the number 0 (the reader leaves TokenValue at 0).
  const int value = r.TokenValue;
  bool held = false;
  size_t max = 0;
  if (SelectionKey* k = FindSelection(key)) {
    if (value < k->Min || value > k->Max) return MarkCorrupt();
    *k->Target = uint8_t(value + k->Offset);
  } else if (uint8_t* check = OptionCheck(key)) {
    if (r.TokenKind != TokenNumber || (value != 0 && value != 1)) return MarkCorrupt();
    *check = uint8_t(value);
  } else if (std::string* required = RequiredText(key, &max)) {
    if (isText) *required = r.TokenString.substr(0, max);
    else if (key == 82) return MarkCorrupt();
  } else if (std::string* optional = OptionalText(key, &max)) {
    if (isText) {
      *optional = r.TokenString.substr(0, max);
    } else {
      if (key >= 55 && key <= 59) optional->clear();
      held = true;
    }
  } else if (key == 121) {
    if (SoundMode < kSoundForced) SoundMode = uint8_t(value);  // no /S switch given
  } else if (key == 131) {
    if (DiskSpeed == kDiskSpeedNormal)  // no speed switch given
      DiskSpeed = value == kSpeedSettingSlow   ? kDiskSpeedSlow
                  : value == kSpeedSettingFast ? kDiskSpeedFast
                                               : kDiskSpeedNormal;
  } else if (key == 141) {
    PaletteVariant = uint8_t(value);
  }
  if (held) r.TokenKind = TokenHeld;
  else NextToken();
}

void WriteSettingsEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  if (std::optional<std::string> text = ValueText(key)) ReplaceValue(*text);
  else SkipValue();
  NextToken();
}

uint8_t LoadSettingsFile() { return LoadConfigFile(SettingsFileName, &ReadSettingsEntry); }

uint8_t SaveSettingsFile() { return SaveConfigFile(SettingsFileEdit, SettingsFileName, &WriteSettingsEntry); }

}  // namespace trevilon
