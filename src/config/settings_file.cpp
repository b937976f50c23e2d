#include "config/settings_file.h"

#include <optional>
#include <string>

#include "config/config_reader.h"
#include "state/geometry_state.h"
#include "state/format_state.h"
#include "state/frame_state.h"
#include "gui/graphics.h"

namespace trevilon {

namespace {

constexpr size_t kWrittenTextMax = 79;

// The disk speed key keeps the speed as 0 normal, 1 slow, 2 fast.
constexpr int kSpeedSettingNormal = 0, kSpeedSettingSlow = 1, kSpeedSettingFast = 2;

int DiskSpeedSetting(uint8_t speed) {
  if (speed < kDiskSpeedNormal) return kSpeedSettingFast;
  return speed - kDiskSpeedNormal + kSpeedSettingNormal;  // slow and beyond count on from 1
}

// A command-line choice is stored as the key of its line (55 to 59).
constexpr int16_t kFirstCommandLine = settingskey::kCommandLines;
constexpr int16_t kLastCommandLine = kFirstCommandLine + kCommandLineCount - 1;
constexpr int16_t kCommandChoiceOffset = 1 - settingskey::kCommandLines;

// A selection key: the accepted values and where the value goes. `Offset` is
// what is added to the value to give the stored id or choice.
struct SelectionKey {
  int16_t Key;
  int16_t Min, Max, Offset;
  uint8_t* Target;
};

SelectionKey* FindSelection(int16_t key) {
  static SelectionKey keys[] = {
      {settingskey::kLayout, 0, 1, 1, &Settings.LayoutChoice},
      {settingskey::kSourceDrive, 0, 2, 0, &SourceDrive},
      {settingskey::kTargetFormat, 0, 5, 1, &Settings.TargetFormatChoice},
      {settingskey::kTargetDrive, 0, 2, 0, &TargetDrive},
      {settingskey::kSortField, 0, 4, 1, &Settings.SortField},
      {settingskey::kSortOrder, 0, 1, 1, &Settings.SortOrder},
      {settingskey::kFormatDrive, 0, 1, 0, &FormatDrive},
      {settingskey::kFormatSize, 1, 5, 0, &Settings.FormatSize},
      {settingskey::kFormatLayout, 0, 1, 1, &Settings.FormatLayout},
      {settingskey::kFormatMode, 0, 3, 1, &Settings.FormatMode},
      {settingskey::kFormatCommand, kFirstCommandLine, kLastCommandLine, kCommandChoiceOffset, &FormatCommandChoice},
      {settingskey::kCopyCommand, kFirstCommandLine, kLastCommandLine, kCommandChoiceOffset, &CopyCommandChoice},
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

uint8_t* OptionCheck(int16_t k) {
  if (k >= settingskey::kCopyOptions && k < settingskey::kCopyOptions + kCopyOptionCount)
    return &Settings.CopyOptions[size_t(k - settingskey::kCopyOptions)];
  if (k >= settingskey::kFormatOptions && k < settingskey::kFormatOptions + kFormatOptionCount)
    return &Settings.FormatOptions[size_t(k - settingskey::kFormatOptions)];
  return nullptr;
}

bool IsCommandLine(int16_t k) { return k >= settingskey::kCommandLines && k <= kLastCommandLine; }

// Texts that need a value; without one nothing is stored (the serial
// number: the file is corrupt).
std::string* RequiredText(int16_t k, size_t* max) {
  switch (k) {
    case settingskey::kSourceFile:
      return *max = kImageNameMax, &Settings.SourceFileText;
    case settingskey::kTargetFile:
      return *max = kImageNameMax, &Settings.TargetFileText;
    case settingskey::kMask:
      return *max = kMaskTextMax, &Settings.MaskText;
    case settingskey::kSerial:
      return *max = kSerialTextMax, &Settings.SerialText;
    default: return nullptr;
  }
}

// Texts that may be empty; an empty value holds its token as the next key.
std::string* OptionalText(int16_t k, size_t* max) {
  if (IsCommandLine(k)) return *max = kCommandLineMax, &CommandLines[size_t(k - settingskey::kCommandLines)];
  switch (k) {
    case settingskey::kFileManagerDir: return *max = kDirectoryMax, &FileManagerDir;
    case settingskey::kLabel:
      return *max = kLabelTextMax, &Settings.LabelText;
    case settingskey::kDescription: return *max = kDescriptionMax, &DefaultDescription;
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
  else if (key == settingskey::kFileManagerDir) {
    text = FileManagerDir;
    if (!text.empty() && text.back() != '\\') text += '\\';
  } else if (std::string* o = OptionalText(key, &max)) text = *o;
  else if (key == settingskey::kSound) return std::to_string(SoundMode);
  else if (key == settingskey::kDiskSpeed) return std::to_string(DiskSpeedSetting(DiskSpeed));
  else if (key == settingskey::kPalette) return std::to_string(PaletteVariant);
  else return std::nullopt;
  return text.substr(0, kWrittenTextMax);
}

}  // namespace

void ReadSettingsEntry() {
  int16_t key = 0;
  if (!EntryStart(&key)) return;
  const bool onEntryLine = ValueOnEntryLine();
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
    // A serial number of digits alone is still the serial the dialog saved;
    // only a value missing from its line is corrupt.
    if (isText || (key == settingskey::kSerial && onEntryLine)) *required = r.TokenString.substr(0, max);
    else if (key == settingskey::kSerial) return MarkCorrupt();
  } else if (std::string* optional = OptionalText(key, &max)) {
    if (isText) {
      *optional = r.TokenString.substr(0, max);
    } else {
      if (IsCommandLine(key)) optional->clear();
      held = true;
    }
  } else if (key == settingskey::kSound) {
    if (SoundMode < kSoundForced) SoundMode = uint8_t(value);  // no /S switch given
  } else if (key == settingskey::kDiskSpeed) {
    if (DiskSpeed == kDiskSpeedNormal)  // no speed switch given
      DiskSpeed = value == kSpeedSettingSlow   ? kDiskSpeedSlow
                  : value == kSpeedSettingFast ? kDiskSpeedFast
                                               : kDiskSpeedNormal;
  } else if (key == settingskey::kPalette) {
    PaletteVariant = uint8_t(value);
  }
  if (held) r.TokenKind = TokenHeld;
  else NextToken();
}

bool IsSettingsKey(int16_t key) {
  size_t max = 0;
  return FindSelection(key) || OptionCheck(key) || RequiredText(key, &max) || OptionalText(key, &max) ||
         key == settingskey::kSound || key == settingskey::kDiskSpeed || key == settingskey::kPalette;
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
